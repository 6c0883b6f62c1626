// The Squish fixture builder and the independent checker of a base.
#include "support/squish_fixture.h"

#include <filesystem>
#include <set>

#include "support/temp_dir.h"

namespace zavik::testing {

namespace {

constexpr size_t kBaseHeader = 256;
// The lengths stored in a frame leave these 28 bytes out: a frame at 256 with frame length 264
// ends at 256 + 28 + 264 = 548.
constexpr size_t kFrameHeader = 28;
constexpr size_t kMessageHeader = 238;
constexpr size_t kIndexRecord = 12;

std::string frame_header(uint32_t next, uint32_t prev, uint32_t frame_length, uint32_t message_length,
                         uint32_t control_length, uint16_t type) {
  std::string bytes(kFrameHeader, '\0');
  put32(bytes, 0, kSquishFrameId);
  put32(bytes, 4, next);
  put32(bytes, 8, prev);
  put32(bytes, 12, frame_length);
  put32(bytes, 16, message_length);
  put32(bytes, 20, control_length);
  put16(bytes, 24, type);
  return bytes;
}

// Takes the name from the stored header bytes rather than from the message's field, so a cut name
// or a raw header is hashed as it stands on disk. A name that fills all 36 bytes has no NUL; find
// then gives npos and the whole field is kept.
std::string to_name_of(const std::string& header) {
  std::string name = header.substr(40, 36);
  return name.substr(0, name.find('\0'));
}

// Always eight digits, highest first: 256 becomes "0x00000100".
std::string hex(uint32_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
  return text;
}

}  // namespace

uint32_t squish_name_hash(std::string_view to, bool received) {
  uint32_t h = 0;
  for (char byte : to) {
    // Through uint8_t, so that a byte above 0x7F is not sign-extended where char is signed.
    uint32_t c = uint8_t(byte);
    if (c == 0) break;
    // Lowers A-Z only; other bytes count as they are. "AB" gives 0x61, then 0x610 + 0x62 = 0x672,
    // the same as "ab".
    if (c >= 'A' && c <= 'Z') c += 32;
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      // The top four bits are folded into bits 4-7 with OR and also stay in place; the next shift
      // by 4 pushes them out.
      h = h | (g >> 24);
      h = h | g;
    }
  }
  // Bit 31 is cleared whatever the name left there, since it carries the received flag alone.
  h &= 0x7FFFFFFFu;
  if (received) h |= 0x80000000u;
  return h;
}

std::string squish_header_bytes(const FixtureMessage& m) {
  if (m.raw_header) {
    // A raw header is cut or NUL-padded to 238 bytes, because the frame lengths and the offsets of
    // the control and text count on that size.
    std::string raw = *m.raw_header;
    raw.resize(kMessageHeader, '\0');
    return raw;
  }
  std::string h(kMessageHeader, '\0');
  // The attribute bit and the id at 214 go together: without id_field this function sets neither,
  // and the four bytes stay zero.
  put32(h, 0, m.attributes | (m.id_field ? 0x00020000u : 0u));
  put_text(h, 4, 36, m.from);
  put_text(h, 40, 36, m.to);
  put_text(h, 76, 72, m.subject);
  for (size_t i = 0; i < 4; ++i) {
    put16(h, 148 + 2 * i, m.origin[i]);
    put16(h, 156 + 2 * i, m.destination[i]);
  }
  put16(h, 164, m.written.date);
  put16(h, 166, m.written.time);
  put16(h, 168, m.arrived.date);
  put16(h, 170, m.arrived.time);
  // A negative offset is stored as two's complement: -60 becomes 0xFFC4.
  put16(h, 172, uint16_t(m.utc_offset));
  put32(h, 174, m.reply_to);
  for (size_t i = 0; i < 9; ++i) put32(h, 178 + 4 * i, m.replies[i]);
  if (m.id_field) put32(h, 214, m.id);
  put_text(h, 218, 20, m.date_text);
  return h;
}

SquishFiles build_squish(const FixtureBase& base) {
  SquishFiles files;
  // Reserves the header's place so that frame offsets are final from the start; its fields are
  // known only after the last frame.
  files.sqd.assign(kBaseHeader, '\0');
  uint32_t first_frame = 0, last_frame = 0, first_free = 0, last_free = 0;
  for (const FixtureMessage& m : base.messages) {
    if (m.free_before > 0) {
      const uint32_t at = uint32_t(files.sqd.size());
      files.sqd += frame_header(0, last_free, m.free_before, 0, 0, 1);
      files.sqd.append(m.free_before, '\0');
      // The new frame already points back to last_free; this sets the forward link of that older
      // frame, whose next field is 4 bytes into its header.
      if (last_free != 0) put32(files.sqd, last_free + 4, at);
      if (first_free == 0) first_free = at;
      last_free = at;
      files.free_frames.push_back(at);
    }
    const uint32_t at = uint32_t(files.sqd.size());
    // Control and text count here, slack only in the frame length. With 10 control bytes, 6 of
    // text and 10 of slack, the message length is 254 and the frame length 264.
    const uint32_t message_length = uint32_t(kMessageHeader + m.control.size() + m.text.size());
    files.sqd += frame_header(0, m.deleted ? last_free : last_frame, message_length + m.slack, message_length,
                              uint32_t(m.control.size()), m.deleted ? 1 : 0);
    const std::string header = squish_header_bytes(m);
    files.sqd += header;
    files.sqd += m.control;
    files.sqd += m.text;
    files.sqd.append(m.slack, '\0');
    files.frames.push_back(at);
    if (m.deleted) {
      // Deleting a message frees its frame where it stands: its bytes stay until reused.
      if (last_free != 0) put32(files.sqd, last_free + 4, at);
      if (first_free == 0) first_free = at;
      last_free = at;
      files.free_frames.push_back(at);
      // A deleted message must not reach the message links or the index below.
      continue;
    }
    if (last_frame != 0) put32(files.sqd, last_frame + 4, at);
    if (first_frame == 0) first_frame = at;
    last_frame = at;

    std::string record(kIndexRecord, '\0');
    put32(record, 0, at);
    put32(record, 4, m.id);
    // Name and received bit (0x0004) both come from the finished header, so a raw header decides
    // them too.
    put32(record, 8, squish_name_hash(to_name_of(header), (get32(header, 0) & 0x0004) != 0));
    files.sqi += record;
  }
  // These records name no frame and are not in the header's count; their hash stays 0.
  for (uint32_t i = 0; i < base.extra_index_records; ++i) {
    std::string record(kIndexRecord, '\0');
    put32(record, 0, 0xFFFFFFFF);
    put32(record, 4, 0xFFFFFFFF);
    files.sqi += record;
  }

  std::string& h = files.sqd;
  uint32_t count = 0;
  uint32_t next_id = base.next_id;
  for (const FixtureMessage& m : base.messages) {
    if (!m.deleted) ++count;
    // Each pass overwrites the last, so the final message decides, deleted or not, even if an
    // earlier id is higher.
    if (base.next_id == 0) next_id = m.id + 1;
  }
  // Reached with no messages, or when the last id is 0xFFFFFFFF and adding one wraps to 0.
  if (next_id == 0) next_id = 1;
  put16(h, 0, kBaseHeader);
  put32(h, 4, count);
  put32(h, 8, count);
  put32(h, 12, base.skip_count);
  put32(h, 16, base.high_water);
  put32(h, 20, next_id);
  put_text(h, 24, 80, base.base_name);
  put32(h, 104, first_frame);
  put32(h, 108, last_frame);
  put32(h, 112, first_free);
  put32(h, 116, last_free);
  put32(h, 120, uint32_t(files.sqd.size()));
  put32(h, 124, base.count_limit);
  put16(h, 128, base.age_limit);
  put16(h, 130, kFrameHeader);
  return files;
}

void write_squish_files(const std::string& path, const SquishFiles& files) {
  write_file(path + ".sqd", files.sqd);
  write_file(path + ".sqi", files.sqi);
}

void write_squish(const std::string& path, const FixtureBase& base) { write_squish_files(path, build_squish(base)); }

namespace {

// Walks one linked list of frames from `first`, checking the links both ways, the
// frame type and the bounds. Gives the offsets in list order.
std::vector<uint32_t> walk_list(const std::string& sqd, uint32_t first, uint32_t last, uint16_t type,
                                const char* what, std::vector<std::string>& problems) {
  std::vector<uint32_t> order;
  std::set<uint32_t> seen;
  uint32_t previous = 0;
  for (uint32_t at = first; at != 0;) {
    // Checked before the frame is followed, so a list that links back into itself ends here
    // instead of running forever.
    if (!seen.insert(at).second) {
      problems.push_back(std::string(what) + " list loops at " + hex(at));
      break;
    }
    // The sum is taken in 64 bits, as an offset near 0xFFFFFFFF would wrap in 32. The reads below
    // rely on the whole frame header being in the file.
    if (at < kBaseHeader || uint64_t(at) + kFrameHeader > sqd.size()) {
      problems.push_back(std::string(what) + " list leaves the file at " + hex(at));
      break;
    }
    // A wrong id, type or back link is reported but the walk goes on, so one fault does not hide
    // later ones.
    if (get32(sqd, at) != kSquishFrameId) problems.push_back(std::string(what) + " frame without id at " + hex(at));
    if (get16(sqd, at + 24) != type) problems.push_back(std::string(what) + " frame of wrong type at " + hex(at));
    if (get32(sqd, at + 8) != previous) {
      problems.push_back(std::string(what) + " frame at " + hex(at) + " links back to " + hex(get32(sqd, at + 8)) +
                         ", not " + hex(previous));
    }
    order.push_back(at);
    previous = at;
    at = get32(sqd, at + 4);
  }
  // An empty list leaves previous at 0, so the header's last offset must be 0 as well.
  if (previous != last) {
    problems.push_back(std::string(what) + " list ends at " + hex(previous) + ", header says " + hex(last));
  }
  return order;
}

}  // namespace

SquishReport check_squish(const std::string& path) {
  SquishReport report;
  std::vector<std::string>& problems = report.problems;
  if (!std::filesystem::is_regular_file(path + ".sqd") || !std::filesystem::is_regular_file(path + ".sqi")) {
    problems.push_back("missing .sqd or .sqi");
    return report;
  }
  const std::string sqd = read_file(path + ".sqd");
  const std::string sqi = read_file(path + ".sqi");
  if (sqd.size() < kBaseHeader) {
    problems.push_back(".sqd shorter than its header");
    return report;
  }
  report.header = sqd.substr(0, kBaseHeader);
  const std::string& h = report.header;
  const uint32_t count = get32(h, 4);
  if (get16(h, 0) != kBaseHeader) problems.push_back("header size is not 256");
  if (get16(h, 130) != kFrameHeader) problems.push_back("frame header size is not 28");
  if (get32(h, 8) != count) problems.push_back("highest position differs from the count");
  if (get32(h, 120) != sqd.size()) problems.push_back("end of data " + hex(get32(h, 120)) + " is not the file size");
  if (sqi.size() % kIndexRecord != 0) problems.push_back(".sqi size is not a multiple of 12");
  // Stops here because the index loop reads count records without further bounds checks. Surplus
  // records are accepted.
  if (sqi.size() < uint64_t(count) * kIndexRecord) {
    problems.push_back(".sqi holds fewer records than the count");
    return report;
  }

  const std::vector<uint32_t> listed = walk_list(sqd, get32(h, 104), get32(h, 108), 0, "message", problems);
  const std::vector<uint32_t> free_listed = walk_list(sqd, get32(h, 112), get32(h, 116), 1, "free", problems);
  if (listed.size() != count) {
    problems.push_back("message list holds " + std::to_string(listed.size()) + " frames, count is " +
                       std::to_string(count));
  }

  // Frame by frame through the data: every frame must be in one of the lists.
  std::set<uint32_t> in_lists(listed.begin(), listed.end());
  // A set, so a frame named by both lists counts once in the comparison with the physical frames.
  in_lists.insert(free_listed.begin(), free_listed.end());
  size_t physical = 0;
  for (uint64_t at = kBaseHeader; at < sqd.size();) {
    if (at + kFrameHeader > sqd.size() || get32(sqd, size_t(at)) != kSquishFrameId) {
      problems.push_back("no frame at " + hex(uint32_t(at)));
      break;
    }
    if (in_lists.count(uint32_t(at)) == 0) problems.push_back("frame at " + hex(uint32_t(at)) + " is in no list");
    ++physical;
    // Moves on by at least 28 bytes, even for a frame length of 0, so the scan ends.
    at += kFrameHeader + uint64_t(get32(sqd, size_t(at) + 12));
    if (at > sqd.size()) problems.push_back("last frame runs past the end of the file");
  }
  if (physical != in_lists.size()) problems.push_back("the lists name frames that the data does not hold");

  uint32_t previous_id = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = get32(sqi, i * kIndexRecord);
    const uint32_t id = get32(sqi, i * kIndexRecord + 4);
    const uint32_t hash = get32(sqi, i * kIndexRecord + 8);
    const std::string where = "index record " + std::to_string(i) + " (id " + std::to_string(id) + ")";
    if (i > 0 && id <= previous_id) problems.push_back(where + ": ids do not ascend");
    // Set before the frame is examined, so the order check and the final next id check also cover
    // records that are skipped below.
    previous_id = id;
    if (i < listed.size() && listed[i] != at) problems.push_back(where + ": not the frame of the list at its place");
    // The bounds come first, as the later reads need them. Type 0 is required, so a record naming
    // a free or deleted frame is reported.
    if (at < kBaseHeader || uint64_t(at) + kFrameHeader + kMessageHeader > sqd.size() ||
        get32(sqd, at) != kSquishFrameId || get16(sqd, at + 24) != 0) {
      problems.push_back(where + ": offset " + hex(at) + " is not a message frame");
      continue;
    }
    const uint32_t frame_length = get32(sqd, at + 12);
    const uint32_t message_length = get32(sqd, at + 16);
    const uint32_t control_length = get32(sqd, at + 20);
    // The minimum is tested first, or the subtraction of 238 would wrap. A message length of 254
    // leaves 16 bytes for control and text together.
    if (message_length < kMessageHeader || message_length > frame_length ||
        control_length > message_length - kMessageHeader ||
        uint64_t(at) + kFrameHeader + frame_length > sqd.size()) {
      problems.push_back(where + ": lengths contradict each other");
      continue;
    }
    CheckedMessage message;
    message.id = id;
    message.frame = at;
    message.header = sqd.substr(at + kFrameHeader, kMessageHeader);
    message.control = sqd.substr(at + kFrameHeader + kMessageHeader, control_length);
    // The text ends with the message length, so slack is left out.
    message.text = sqd.substr(at + kFrameHeader + kMessageHeader + control_length,
                              message_length - kMessageHeader - control_length);
    const bool received = (get32(message.header, 0) & 0x0004) != 0;
    if (hash != squish_name_hash(to_name_of(message.header), received)) problems.push_back(where + ": wrong hash");
    if ((get32(message.header, 0) & 0x00020000) != 0 && get32(message.header, 214) != id) {
      problems.push_back(where + ": the header holds id " + std::to_string(get32(message.header, 214)));
    }
    // A wrong hash or header id still keeps the message, while a bad offset or length drops it, so
    // positions here can differ from index record numbers.
    report.messages.push_back(std::move(message));
  }
  // An empty base has no last id to compare with, so its next id is not checked.
  if (count > 0 && get32(h, 20) <= previous_id) problems.push_back("next id is not above the last id");
  return report;
}

}  // namespace zavik::testing
