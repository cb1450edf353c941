#include "app/av/NalUnits.h"

#include <optional>

namespace vorlent::av {
namespace {

// The unsigned Exp-Golomb numbers at the start of a unit's payload, emulation bytes skipped.
class GolombReader {
 public:
  GolombReader(const uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size && bytes_.size() < 32; ++i) {
      if (i >= 2 && data[i] == 3 && data[i - 1] == 0 && data[i - 2] == 0) continue;
      bytes_.push_back(data[i]);
    }
  }
  void Skip(int bits) { bit_ += std::size_t(bits); }
  std::optional<uint32_t> Unsigned() {
    int zeros = 0;
    while (true) {
      const std::optional<int> b = Bit();
      if (!b) return std::nullopt;
      if (*b) break;
      if (++zeros > 31) return std::nullopt;
    }
    uint32_t value = 0;
    for (int i = 0; i < zeros; ++i) {
      const std::optional<int> b = Bit();
      if (!b) return std::nullopt;
      value = value << 1 | uint32_t(*b);
    }
    return (uint32_t(1) << zeros) - 1 + value;
  }

 private:
  std::optional<int> Bit() {
    if (bit_ / 8 >= bytes_.size()) return std::nullopt;
    const int b = bytes_[bit_ / 8] >> (7 - bit_ % 8) & 1;
    ++bit_;
    return b;
  }
  std::vector<uint8_t> bytes_;
  std::size_t bit_ = 0;
};

bool IsAvcc(const AVCodecParameters& stream) {
  return stream.codec_id == AV_CODEC_ID_H264 && stream.extradata_size >= 7 && stream.extradata[0] == 1;
}
bool IsHvcc(const AVCodecParameters& stream) {
  return stream.codec_id == AV_CODEC_ID_HEVC && stream.extradata_size >= 23 && stream.extradata[0] == 1;
}

// `count` units from `at`, each after a two-byte length, as avcC and hvcC headers hold them;
// false where the header is cut short.
bool TakeCountedUnits(const uint8_t* data, std::size_t size, std::size_t& at, int count, std::vector<NalUnit>& units) {
  for (int i = 0; i < count && at + 2 <= size; ++i) {
    const std::size_t length = std::size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    if (length > size - at) return false;
    units.push_back({data + at, length});
    at += length;
  }
  return true;
}

// The units of an hvcC header: arrays of units of a type.
std::vector<NalUnit> HvccUnits(const uint8_t* data, std::size_t size) {
  std::vector<NalUnit> units;
  std::size_t at = 23;
  const int arrays = data[22];
  for (int a = 0; a < arrays && at + 3 <= size; ++a) {
    const int count = data[at + 1] << 8 | data[at + 2];
    at += 3;
    if (!TakeCountedUnits(data, size, at, count, units)) break;
  }
  return units;
}

}  // namespace

int NalLengthSize(const AVCodecParameters& stream) {
  if (IsAvcc(stream)) return (stream.extradata[4] & 3) + 1;
  if (IsHvcc(stream)) return (stream.extradata[21] & 3) + 1;
  return 0;
}

std::vector<NalUnit> NalUnits(const uint8_t* data, std::size_t size, int lengthSize) {
  std::vector<NalUnit> units;
  if (lengthSize > 0) {
    for (std::size_t at = 0; at + std::size_t(lengthSize) <= size;) {
      std::size_t length = 0;
      for (int i = 0; i < lengthSize; ++i) length = length << 8 | data[at + std::size_t(i)];
      at += std::size_t(lengthSize);
      if (length > size - at) break;  // cut short: what is there is all there is
      units.push_back({data + at, length});
      at += length;
    }
    return units;
  }
  // Start codes are 00 00 01 (or 00 00 00 01); a unit ends where the next one's begins.
  std::size_t start = size;
  for (std::size_t i = 0; i + 2 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    if (start < size) {
      std::size_t end = i;
      while (end > start && data[end - 1] == 0) --end;
      units.push_back({data + start, end - start});
    }
    start = i + 3;
    i += 2;
  }
  if (start < size) units.push_back({data + start, size - start});
  return units;
}

std::vector<NalUnit> HeaderUnits(const AVCodecParameters& stream) {
  if (IsHvcc(stream)) return HvccUnits(stream.extradata, std::size_t(stream.extradata_size));
  if (!IsAvcc(stream)) return NalUnits(stream.extradata, std::size_t(std::max(stream.extradata_size, 0)), 0);
  // avcC: version, profile, compatibility, level, length size, then the counted SPS and PPS.
  std::vector<NalUnit> units;
  const uint8_t* data = stream.extradata;
  const std::size_t size = std::size_t(stream.extradata_size);
  std::size_t at = 5;
  for (int list = 0; list < 2 && at < size; ++list) {
    const int count = list == 0 ? data[at] & 0x1f : data[at];
    ++at;
    if (!TakeCountedUnits(data, size, at, count, units)) break;
  }
  return units;
}

int H264ParameterSetId(const NalUnit& unit) {
  const int type = H264Type(unit);
  if (type != kH264Sps && type != kH264Pps) return -1;
  GolombReader reader(unit.data + 1, unit.size - 1);
  if (type == kH264Sps) reader.Skip(24);  // profile, constraint flags, level
  const std::optional<uint32_t> id = reader.Unsigned();
  return id ? int(*id) : -1;
}

bool StartsAfresh(AVCodecID codec, const NalUnit& unit) {
  if (codec == AV_CODEC_ID_H264) return H264Type(unit) == kH264Idr;
  // BLA, IDR and CRA pictures.
  const int type = HevcType(unit);
  return codec == AV_CODEC_ID_HEVC && type >= 16 && type <= 21;
}

void NoteParameterSetIds(const std::vector<NalUnit>& units, std::set<int>& ids) {
  for (const NalUnit& unit : units)
    if (const int id = H264ParameterSetId(unit); id >= 0) ids.insert(id);
}

std::vector<uint8_t> WithLengths(const uint8_t* data, std::size_t size, int lengthSize) {
  if (lengthSize == 0) return {data, data + size};
  return Written(NalUnits(data, size, 0), lengthSize);
}

std::vector<uint8_t> Written(const std::vector<NalUnit>& units, int lengthSize) {
  std::vector<uint8_t> out;
  for (const NalUnit& unit : units) {
    if (lengthSize == 0) out.insert(out.end(), {0, 0, 0, 1});
    for (int i = lengthSize - 1; i >= 0; --i) out.push_back(uint8_t(unit.size >> (8 * i)));
    out.insert(out.end(), unit.data, unit.data + unit.size);
  }
  return out;
}

}  // namespace vorlent::av
