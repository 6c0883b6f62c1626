"""The damaged copy of a base's files: each file's bytes, with a mark on every byte that a
damage changed, so that a message can be judged intact (every byte of its ranges there and
unchanged) or not."""


class Damaged:
    def __init__(self, files):
        """`files`: file key (an extension, or a name in a folder) -> bytes."""
        self.data = {key: bytearray(value) for key, value in files.items()}
        self.changed = {key: bytearray(len(value)) for key, value in files.items()}

    def size(self, key):
        return len(self.data[key]) if key in self.data else 0

    def put(self, key, offset, new):
        """Writes `new` at `offset` (inside the file)."""
        end = min(offset + len(new), len(self.data[key]))
        for i in range(offset, end):
            if self.data[key][i] != new[i - offset]:
                self.changed[key][i] = 1
            self.data[key][i] = new[i - offset]

    def put32(self, key, offset, value):
        self.put(key, offset, (value & 0xFFFFFFFF).to_bytes(4, "little"))

    def flip(self, key, offset, bit):
        self.put(key, offset, bytes([self.data[key][offset] ^ (1 << bit)]))

    def zero(self, key, offset, length):
        self.put(key, offset, bytes(max(0, min(length, len(self.data[key]) - offset))))

    def cut(self, key, length):
        del self.data[key][length:]
        del self.changed[key][length:]

    def replace(self, key, new):
        """The whole file takes other bytes: every byte of it counts as changed."""
        self.data[key] = bytearray(new)
        self.changed[key] = bytearray(b"\1" * len(new))

    def remove(self, key):
        self.data.pop(key, None)
        self.changed.pop(key, None)

    def rename(self, key, new_key):
        self.data[new_key] = self.data.pop(key)
        self.changed[new_key] = self.changed.pop(key)

    def copy(self, key, new_key):
        self.data[new_key] = bytearray(self.data[key])
        self.changed[new_key] = bytearray(self.changed[key])

    def intact(self, ranges):
        for key, start, end in ranges:
            if key not in self.data or end > len(self.data[key]):
                return False
            if any(self.changed[key][start:end]):
                return False
        return True
