"""The disk states that a power cut may leave during a recorded run.

The record (see recorder.c) is replayed over a snapshot of the tree taken before the run.
What the disk holds after a power cut at a point of the record follows this model:

  - A file's data (writes, size changes, permission bits) is durable once an fsync or
    fdatasync of that file, or a syncfs, came after it. Each later change survives or not
    on its own, and a write is torn at 4 KiB boundaries of the file: each piece survives
    or not on its own.
  - A folder's entries (a file created, renamed in or out, linked, deleted; a folder made
    or removed) are durable once an fsync of that folder, or a syncfs, came after them.
    Of the later changes each folder keeps a prefix, in the order they were made, chosen
    for each folder independently of the others.
  - A rename from one folder to another is one change of both: it survives only where
    both folders' prefixes reach it, and a flush of either folder makes it durable, with
    the changes before it in the other folder (the rename is one step of the file
    system). A folder made or removed is likewise a change of the folder and its parent;
    a file in a folder that did not survive is gone.
  - A file's data goes with the file, whatever names it has.
"""

import os
import random

PIECE = 4096
ARGUMENTS = {"C": 3, "T": 2, "W": 3, "K": 3, "R": 3, "L": 2, "U": 1, "D": 1, "M": 1, "A": 2, "O": 1, "F": 3, "S": 1,
             "N": 1}


def parse_record(data):
    """The records as (tag, fields, bytes) triples."""
    records, at = [], 0
    while at < len(data):
        tag = chr(data[at])
        at += 1
        fields = []
        for _ in range(ARGUMENTS[tag]):
            end = data.index(b"\0", at)
            fields.append(data[at:end].decode("utf-8", "surrogateescape"))
            at = end + 1
        payload = b""
        if tag in "WK":
            length = int(fields[2])
            payload = data[at:at + length]
            at += length
        records.append((tag, fields, payload))
    return records


class Step:
    """One recorded call inside the tree: what it is, and for an entry change the folders
    whose order it takes part in."""

    def __init__(self, index, tag, text):
        self.index = index  # 1-based among the steps
        self.tag = tag
        self.text = text
        self.folders = ()
        self.apply = None  # entry change: a function on a namespace
        self.inode = None  # data change: the inode it changes
        self.change = None  # data change: ("W", offset, bytes) / ("T", size) / ("A", mode)


class Namespace:
    """Names and folders: path -> inode number, and the set of folder paths."""

    def __init__(self, files, folders):
        self.files = dict(files)
        self.folders = set(folders)

    def copy(self):
        return Namespace(self.files, self.folders)


def _create(path, inode):
    def apply(ns):
        ns.files[path] = inode
    return apply


def _rename(source, target):
    def apply(ns):
        ns.files[target] = ns.files.pop(source)
    return apply


def _link(source, target):
    def apply(ns):
        ns.files[target] = ns.files[source]
    return apply


def _unlink(path):
    def apply(ns):
        del ns.files[path]
    return apply


def _mkdir(path):
    def apply(ns):
        ns.folders.add(path)
    return apply


def _rmdir(path):
    def apply(ns):
        ns.folders.discard(path)
    return apply


def apply_data(content, mode, change):
    kind = change[0]
    if kind == "W":
        offset, data = change[1], change[2]
        if len(content) < offset:
            content.extend(bytes(offset - len(content)))
        content[offset:offset + len(data)] = data
    elif kind == "T":
        size = change[1]
        if len(content) > size:
            del content[size:]
        else:
            content.extend(bytes(size - len(content)))
    elif kind == "A":
        mode = change[1]
    return mode


class Model:
    """Replays the record step by step; at each point it knows what is durable and which
    changes are pending, and builds crash states from them."""

    def __init__(self, root, snapshot, records, drop_flushes=()):
        """`snapshot`: {relative path: (inode, bytes, mode)} and the folders (relative);
        `drop_flushes`: numbers (1-based, among the flushes) of flushes to ignore."""
        files, folders = snapshot
        self.root = root
        self.inode_of_real = {}
        self.serial = 0
        self.content = {}  # inode -> [bytearray, mode], as the running system sees it
        names = {}
        for path, (real, data, mode) in files.items():
            if real not in self.inode_of_real:
                self.inode_of_real[real] = self._new_inode(data, mode)
            names[os.path.join(root, path)] = self.inode_of_real[real]
        folder_paths = {root} | {os.path.join(root, f) for f in folders}
        # The files of the recorded run's numbers at the point replayed so far (a number
        # freed by a delete may be given to a new file later on).
        self.real_now = {real: [(0, inode)] for real, inode in self.inode_of_real.items()}
        self.written_at = {}  # inode -> the step that last wrote to it
        self.durable_names = Namespace(names, folder_paths)
        self.durable_data = {i: (bytes(c), m) for i, (c, m) in self.content.items()}
        self.pending_data = {}  # inode -> [(step, piece), ...]
        self.pending_entries = {}  # folder -> [step, ...]
        self.steps = self._steps(records, drop_flushes)

    def _new_inode(self, data=b"", mode=0o600):
        self.serial += 1
        self.content[self.serial] = [bytearray(data), mode]
        return self.serial

    def inside(self, path):
        return path == self.root or path.startswith(self.root + "/")

    def _steps(self, records, drop_flushes):
        steps = []
        flushes = 0
        for tag, fields, payload in records:
            if tag in "RL":
                paths = [os.path.normpath(fields[0]), os.path.normpath(fields[1])]
            elif tag in "CUDM":
                paths = [os.path.normpath(fields[-1])]
            elif tag in "FS":
                paths = [os.path.normpath(fields[-1])]
            else:
                paths = []
            if paths and not all(self.inside(p) for p in paths):
                if any(self.inside(p) for p in paths):
                    raise ValueError("a call reaches across the tree's edge: %s %s" % (tag, fields))
                if tag == "C":
                    self.inode_of_real[int(fields[0])] = None  # a file outside the tree
                continue
            if tag in "TWKAON":
                inode = self.inode_of_real.get(int(fields[0]))
                if inode is None:
                    continue
            relative = [os.path.relpath(p, self.root) for p in paths]
            if tag in "WK":
                # A copy in the kernel changes the file as a write of the bytes copied does.
                text = "%s %d bytes at %s of %s" % ("write" if tag == "W" else "copy", int(fields[2]), fields[1],
                                                   self.name_of(inode))
            elif tag == "T":
                text = "set the size of %s to %s" % (self.name_of(inode), fields[1])
            elif tag in "AO":
                text = ("chmod %o" % int(fields[1]) if tag == "A" else "chown") + " " + self.name_of(inode)
            elif tag == "N":
                text = "sync_file_range " + self.name_of(inode)
            elif tag == "F":
                flushes += 1
                text = "flush #%d: fsync of %s%s" % (flushes, relative[0], "/" if fields[1] == "d" else "")
            elif tag == "S":
                flushes += 1
                text = "flush #%d: syncfs" % flushes
            else:
                text = {"C": "create %s", "U": "delete %s", "D": "remove folder %s", "M": "make folder %s",
                        "R": "rename %s to %s", "L": "link %s to %s"}[tag] % tuple(relative)
            step = Step(len(steps) + 1, tag, text)
            step.dropped = tag in "FS" and flushes in drop_flushes
            step.fields, step.paths = fields, paths
            if tag in "TWKA":
                step.inode = inode
                step.change = (("W", int(fields[1]), payload) if tag in "WK" else
                               ("T", int(fields[1])) if tag == "T" else ("A", int(fields[1])))
            steps.append(step)
            self._prepare(step)
        return steps

    def name_of(self, inode):
        names = sorted(p for p, i in self.current.files.items() if i == inode) if hasattr(self, "current") else []
        return os.path.relpath(names[0], self.root) if names else "inode %d" % inode

    def _prepare(self, step):
        """Fills in how the step changes the names, and keeps the running system's view."""
        if not hasattr(self, "current"):
            self.current = self.durable_names.copy()
        tag, fields, paths = step.tag, step.fields, step.paths
        if tag == "C":
            inode = self._new_inode(mode=int(fields[1]))
            self.inode_of_real[int(fields[0])] = inode
            step.apply = _create(paths[0], inode)
            step.folders = (os.path.dirname(paths[0]),)
            step.created = inode
        elif tag == "R":
            if paths[0] in self.current.folders:
                raise ValueError("a folder is renamed: " + step.text)
            step.apply = _rename(paths[0], paths[1])
            step.folders = tuple(dict.fromkeys((os.path.dirname(paths[0]), os.path.dirname(paths[1]))))
        elif tag == "L":
            step.apply = _link(paths[0], paths[1])
            step.folders = (os.path.dirname(paths[1]),)
        elif tag == "U":
            step.apply = _unlink(paths[0])
            step.folders = (os.path.dirname(paths[0]),)
        elif tag == "M":
            step.apply = _mkdir(paths[0])
            step.folders = (os.path.dirname(paths[0]), paths[0])
        elif tag == "D":
            step.apply = _rmdir(paths[0])
            step.folders = (os.path.dirname(paths[0]), paths[0])
        if step.apply is not None:
            step.apply(self.current)

    # ------------------------------------------------------------ walking the record

    def advance(self, step):
        """Takes the step into the model: the running system's view, and what is durable."""
        if step.apply is not None:
            for folder in step.folders:
                self.pending_entries.setdefault(folder, []).append(step)
            if step.tag == "C":
                self.durable_data[step.created] = (b"", self.content[step.created][1])
                self.real_now.setdefault(int(step.fields[0]), []).append((step.index, step.created))
        elif step.change is not None:
            self.written_at[step.inode] = step.index
            content = self.content[step.inode]
            content[1] = apply_data(content[0], content[1], step.change)
            for piece in pieces(step.change):
                self.pending_data.setdefault(step.inode, []).append((step, piece))
        elif step.tag == "F" and not step.dropped:
            inode = self.inode_of_real.get(int(step.fields[0]))
            if step.fields[1] == "d":
                for pending in list(self.pending_entries.get(step.paths[0], [])):
                    self._make_durable(pending)
            elif inode is not None:
                self.durable_data[inode] = (bytes(self.content[inode][0]), self.content[inode][1])
                self.pending_data.pop(inode, None)
        elif step.tag == "S" and not step.dropped:
            for folder in list(self.pending_entries):
                for pending in list(self.pending_entries.get(folder, [])):
                    self._make_durable(pending)
            for inode in list(self.pending_data):
                self.durable_data[inode] = (bytes(self.content[inode][0]), self.content[inode][1])
            self.pending_data.clear()

    def _make_durable(self, step):
        for folder in step.folders:
            queue = self.pending_entries.get(folder, [])
            if step not in queue:
                continue
            while queue[0] is not step:
                self._make_durable(queue[0])
        for folder in step.folders:
            queue = self.pending_entries.get(folder, [])
            if step in queue:
                queue.remove(step)
            if not queue:
                self.pending_entries.pop(folder, None)
        step.apply(self.durable_names)

    # ------------------------------------------------------------ crash states

    def pending_counts(self):
        return (sum(len(q) for q in self.pending_entries.values()),
                sum(len(q) for q in self.pending_data.values()))

    def state(self, keep_entries, keep_data):
        """The disk after a power cut now. `keep_entries(folder, count)` gives how many of
        the folder's pending changes survive; `keep_data(step, piece)` whether a pending
        piece of data survives. Gives ({path: (bytes, mode)}, {folders}, what was lost)."""
        cuts = {folder: keep_entries(folder, len(queue)) for folder, queue in self.pending_entries.items()}
        # A change of two folders survives only where both keep it.
        changed = True
        while changed:
            changed = False
            for folder, queue in self.pending_entries.items():
                for position in range(cuts[folder]):
                    step = queue[position]
                    if any(queue_position(self.pending_entries[f], step) >= cuts[f] for f in step.folders):
                        cuts[folder] = position
                        changed = True
                        break
        kept = {step for folder, queue in self.pending_entries.items() for step in queue[:cuts[folder]]}
        names = self.durable_names.copy()
        lost = []
        for step in sorted({s for q in self.pending_entries.values() for s in q}, key=lambda s: s.index):
            if step in kept:
                step.apply(names)
            else:
                lost.append(step)
        data = {}
        lost_data = []
        for inode in set(names.files.values()):
            content, mode = self.durable_data.get(inode, (b"", 0o600))
            content = bytearray(content)
            for step, piece in self.pending_data.get(inode, []):
                if keep_data(step, piece):
                    mode = apply_data(content, mode, piece)
                else:
                    lost_data.append(step)
            data[inode] = (bytes(content), mode)
        folders = {f for f in names.folders if all(a in names.folders for a in ancestors(f, self.root))}
        files = {path: data[inode] for path, inode in names.files.items() if os.path.dirname(path) in folders}
        # Which file each path names, and whether its bytes are the running system's now.
        self.last_state = {path: (inode, data[inode][0] == bytes(self.content[inode][0]))
                           for path, inode in names.files.items() if path in files}
        return files, folders, lost, sorted(set(lost_data), key=lambda s: s.index)

    def locate_in_last_state(self, real_inode, journal):
        """The path that holds, in the last state built, the file that the recorded run knew
        by `real_inode` when it wrote the file `journal` (a path of the state), and whether
        its bytes are those the running system saw. The running system gives a number to
        a new file once the file that had it went: the journal means the one that had it
        when the journal was written."""
        written = self.written_at.get(self.last_state.get(journal, (None,))[0], 0)
        holders = [inode for since, inode in self.real_now.get(real_inode, []) if since <= written]
        if not holders:
            return None, False
        for path, (held, unchanged) in sorted(self.last_state.items()):
            if held == holders[-1]:
                return path, unchanged
        return None, False


def queue_position(queue, step):
    return queue.index(step)


def ancestors(folder, root):
    while folder != root and folder.startswith(root):
        folder = os.path.dirname(folder)
        yield folder


def pieces(change):
    """A data change as the pieces that survive on their own: a write torn at 4 KiB
    boundaries of the file; a size or mode change whole."""
    if change[0] != "W":
        return [change]
    offset, data = change[1], change[2]
    result = []
    at = 0
    while at < len(data):
        end = min(len(data), (offset + at) // PIECE * PIECE + PIECE - offset)
        result.append(("W", offset + at, data[at:end]))
        at = end
    return result or [change]


# ------------------------------------------------------------ choices

def everything(folder, count):
    return count


def nothing(folder, count):
    return 0


def keep_all(step, piece):
    return True


def keep_none(step, piece):
    return False


class Random:
    """Seeded random choices: each folder keeps a random prefix, each piece survives with
    even odds."""

    def __init__(self, rng):
        self.rng = rng

    def entries(self, folder, count):
        return self.rng.randint(0, count)

    def data(self, step, piece):
        return self.rng.random() < 0.5


CHOICES = {
    "every change": (everything, keep_all),
    "only the durable": (nothing, keep_none),
    "the names, no pending data": (everything, keep_none),
    "the data, no pending names": (nothing, keep_all),
}


def random_choice(seed):
    chooser = Random(random.Random(seed))
    return chooser.entries, chooser.data
