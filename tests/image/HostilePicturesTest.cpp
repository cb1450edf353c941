// Picture files made to hurt the reader: each claims more than it holds, or asks for more work
// than any real picture needs. Each is read in a child process, which reports how far its
// memory grew, so that one reader's appetite cannot hide behind another's.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "platform/imageio/ImageIO.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace plat;
using Bytes = std::vector<uint8_t>;

constexpr long kMB = 1024 * 1024;
constexpr const char* kDamaged = "it is damaged or cut short";

void PutBig(Bytes& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

void Append(Bytes& v, const Bytes& more) { v.insert(v.end(), more.begin(), more.end()); }

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A PNG chunk: length, type, body, CRC.
Bytes PngChunk(const char* type, const Bytes& body) {
  Bytes typed(type, type + 4), chunk;
  Append(typed, body);
  PutBig(chunk, uint32_t(body.size()));
  Append(chunk, typed);
  PutBig(chunk, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
  return chunk;
}

Bytes PngStart(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, bool interlaced) {
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, header;
  PutBig(header, width);
  PutBig(header, height);
  Append(header, {depth, colour, 0, 0, uint8_t(interlaced)});
  Append(png, PngChunk("IHDR", header));
  return png;
}

// A whole small PNG whose one IDAT holds `rows`, and where other chunks go after its header.
struct SmallPng {
  Bytes start, rest;
};

SmallPng GreyPng(uint32_t width, uint32_t height, uint8_t grey) {
  Bytes raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), width, grey);
  }
  uLongf size = compressBound(uLong(raw.size()));
  Bytes packed(size);
  compress(packed.data(), &size, raw.data(), uLong(raw.size()));
  packed.resize(size);
  SmallPng png{PngStart(width, height, 8, 0, false), PngChunk("IDAT", packed)};
  Append(png.rest, PngChunk("IEND", {}));
  return png;
}

// How a read in a child process went.
struct Outcome {
  bool read = false;
  std::string why;
  long grewKb = 0;  // how much the child's peak resident memory grew while it read
};

// Reads `file` in a child process, optionally with its address space limited to what it has
// plus `room` bytes (ulimit -v).
Outcome ReadInChild(const fs::path& file, PictureFit fit = {}, long room = 0) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (room > 0) {
      long pages = 0, resident = 0;
      std::ifstream("/proc/self/statm") >> pages >> resident;
      const rlimit limit{rlim_t(pages * sysconf(_SC_PAGESIZE) + room), RLIM_INFINITY};
      setrlimit(RLIMIT_AS, &limit);
    }
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::string why;
    CGImageRef image = ReadPictureFile(file, &why, fit);
    getrusage(RUSAGE_SELF, &after);
    const std::string report =
        std::to_string(image != nullptr) + " " + std::to_string(after.ru_maxrss - before.ru_maxrss) + " " + why;
    (void)!write(out[1], report.data(), report.size());
    _exit(0);
  }
  close(out[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, std::size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader's process ended with status " << status;
  Outcome outcome;
  std::size_t a = report.find(' '), b = report.find(' ', a + 1);
  if (a == std::string::npos || b == std::string::npos) return outcome;
  outcome.read = report[0] == '1';
  outcome.grewKb = std::stol(report.substr(a + 1, b - a - 1));
  outcome.why = report.substr(b + 1);
  return outcome;
}

bool AddressSpaceCanBeLimited() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;  // the sanitizers reserve terabytes of address space
#else
  return true;
#endif
}

// A grey progressive JPEG of libjpeg's own scans, from its encoder.
Bytes ProgressiveJpeg(int width, int height) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = JDIMENSION(width), cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 1, cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(std::size_t(width), 0x60);
  for (int y = 0; y < height; ++y) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes jpeg(out, out + size);
  std::free(out);
  return jpeg;
}

// The JPEG with its last scan (start-of-scan marker to the end-of-image marker) sent `times`
// times in all: each is one more pass over every block, which libjpeg decodes with a warning.
Bytes WithLastScanRepeated(const Bytes& jpeg, int times) {
  std::size_t last = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
  const Bytes scan(jpeg.begin() + std::ptrdiff_t(last), jpeg.end() - 2);
  Bytes out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(last));
  for (int i = 0; i < times; ++i) Append(out, scan);
  Append(out, {0xFF, 0xD9});
  return out;
}

class HostilePictures : public ::testing::Test {
 protected:
  vorlent::test::TempDir tmp_;
  const fs::path dir = tmp_.path();
};

TEST_F(HostilePictures, PngsClaimingMoreThanTheyHoldAreRefusedAsDamaged) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // 44 bytes: a text chunk that claims 2 GB.
  Bytes text = PngStart(16, 16, 8, 6, false);
  PutBig(text, 0x7FFFFFF0);
  Append(text, {'t', 'E', 'X', 't', 'a', '\0', 'b'});
  // 69 bytes: an interlaced 16-bit 8000 x 8000 header (512 MB of samples) and a few bytes of data.
  Bytes interlaced = PngStart(8000, 8000, 16, 6, true);
  Append(interlaced, PngChunk("IDAT", {0x78, 0x9C, 0x62, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00}));
  Append(interlaced, PngChunk("IEND", {}));
  // The same without interlacing, and a profile that claims more than the file.
  Bytes flat = PngStart(8000, 8000, 16, 6, false);
  Append(flat, PngChunk("IDAT", {0x78, 0x9C, 0x62, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}));
  Bytes profile = PngStart(16, 16, 8, 6, false);
  PutBig(profile, 100 * kMB);
  Append(profile, {'i', 'C', 'C', 'P', 'p', '\0', 0, 0x78, 0x9C});
  const Case cases[] = {
      {"text.png", text}, {"interlaced16.png", interlaced}, {"flat16.png", flat}, {"profile.png", profile}};
  ASSERT_EQ(text.size(), 44u);
  ASSERT_EQ(interlaced.size(), 69u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / c.name, c.bytes);
    const Outcome outcome = ReadInChild(dir / c.name);
    EXPECT_FALSE(outcome.read);
    EXPECT_EQ(outcome.why, kDamaged);
    EXPECT_LT(outcome.grewKb, 100 * 1024);
    // Under a tight address-space limit it is still damaged, not short of memory.
    if (AddressSpaceCanBeLimited()) {
      EXPECT_EQ(ReadInChild(dir / c.name, {}, 200 * kMB).why, kDamaged);
    }
  }
}

TEST_F(HostilePictures, ThousandsOfCompressedTextChunksAreSkippedUnread) {
  // 990 zTXt chunks, each about 8 KB that would inflate to 8 MB: 8 GB of text for the reader
  // that reads them, in an 8 MB file around a 16 x 16 grey picture.
  const Bytes text(8 * kMB - 4096, 'a');
  uLongf size = compressBound(uLong(text.size()));
  Bytes body{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const std::size_t at = body.size();
  body.resize(at + size);
  compress2(body.data() + at, &size, text.data(), uLong(text.size()), 9);
  body.resize(at + size);
  const Bytes chunk = PngChunk("zTXt", body);
  SmallPng png = GreyPng(16, 16, 0x80);
  for (int i = 0; i < 990; ++i) Append(png.start, chunk);
  Append(png.start, png.rest);
  WriteFile(dir / "texts.png", png.start);
  ASSERT_GT(png.start.size(), std::size_t(7 * kMB));

  const Outcome outcome = ReadInChild(dir / "texts.png");
  EXPECT_TRUE(outcome.read) << outcome.why;
  EXPECT_LT(outcome.grewKb, 100 * 1024);
}

TEST_F(HostilePictures, AnInterlaced16BitPngIsNotHeldWhole) {
  // 4000 x 4000 RGBA at 16 bits: 128 MB of samples, once held whole before its first row was
  // drawn. Read to cover 1000 x 1000, it needs half its rows at 8 bits (32 MB) and a 4 MB canvas.
  const uint32_t side = 4000;
  std::FILE* f = std::fopen((dir / "big.png").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, side, side, 16, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(side * 8);
  for (std::size_t x = 0; x < side; ++x) row[x * 8] = png_byte(x), row[x * 8 + 6] = 0xFF;
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < side; ++y) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);

  const Outcome outcome = ReadInChild(dir / "big.png", {1000, 1000});
  EXPECT_TRUE(outcome.read) << outcome.why;
  EXPECT_LT(outcome.grewKb, 64 * 1024);
}

TEST_F(HostilePictures, JpegScanWorkIsCappedWhateverTheFileSize) {
  // 2048 x 2048 grey: 65536 blocks a scan. Its own ten scans read; a thousand and more,
  // tens of minutes of work in a few kilobytes, are refused before they are decoded.
  const Bytes jpeg = ProgressiveJpeg(2048, 2048);
  WriteFile(dir / "ten.jpg", jpeg);
  WriteFile(dir / "thousand.jpg", WithLastScanRepeated(jpeg, 4000));
  EXPECT_TRUE(ReadInChild(dir / "ten.jpg").read);
  const Outcome many = ReadInChild(dir / "thousand.jpg");
  EXPECT_FALSE(many.read);
  EXPECT_EQ(many.why, "it has too many progressive scans for its size");
}

TEST_F(HostilePictures, AWebpHeaderAloneIsDamagedBeforeItsCanvasIsAllocated) {
  // 38 bytes: a lossless 10000 x 10000 header (400 MB of pixels) and 13 bytes of no image.
  Bytes webp{'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 18, 0, 0, 0, 0x2F};
  const uint32_t bits = 9999 | 9999u << 14 | 1u << 28;
  for (int s = 0; s < 32; s += 8) webp.push_back(uint8_t(bits >> s));
  webp.insert(webp.end(), 13, 0xFF);
  ASSERT_EQ(webp.size(), 38u);
  WriteFile(dir / "header.webp", webp);
  const Outcome outcome = ReadInChild(dir / "header.webp");
  EXPECT_EQ(outcome.why, kDamaged);
  EXPECT_LT(outcome.grewKb, 100 * 1024);
  if (AddressSpaceCanBeLimited()) {
    EXPECT_EQ(ReadInChild(dir / "header.webp", {}, 200 * kMB).why, kDamaged);
  }
}

// EXIF blocks of 8 to 11 bytes: a byte order and the offset of a first entry list that starts
// within the block and runs past its end. They are read as upright pictures, within the block
// (the address sanitizer build sees any byte read past it).
TEST_F(HostilePictures, ShortExifBlocksAreReadWithinTheirBounds) {
  const fs::path webpFile = dir / "plain.webp";
  const std::string cmd =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i color=c=red:s=24x16 "
      "-frames:v 1 '" +
      webpFile.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const Bytes webp = vorlent::test::FileBytes(webpFile), jpeg = ProgressiveJpeg(24, 16);
  for (std::size_t n = 8; n <= 11; ++n) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    Bytes block{'M', 'M', 0, 0x2A};
    PutBig(block, uint32_t(n - 2));
    block.resize(n, 0x01);

    SmallPng png = GreyPng(24, 16, 0x40);
    Append(png.start, PngChunk("eXIf", block));
    Append(png.start, png.rest);
    WriteFile(dir / "short.png", png.start);

    Bytes app1{0xFF, 0xE1, 0, uint8_t(n + 8), 'E', 'x', 'i', 'f', 0, 0};
    Append(app1, block);
    Bytes withApp1(jpeg.begin(), jpeg.begin() + 2);
    Append(withApp1, app1);
    withApp1.insert(withApp1.end(), jpeg.begin() + 2, jpeg.end());
    WriteFile(dir / "short.jpg", withApp1);

    // Last in the file, so that nothing of the file lies past the block.
    Bytes withExif = webp;
    Append(withExif, {'E', 'X', 'I', 'F', uint8_t(n), 0, 0, 0});
    Append(withExif, block);
    const uint32_t riff = uint32_t(withExif.size() - 8);
    for (int k = 0; k < 4; ++k) withExif[4 + std::size_t(k)] = uint8_t(riff >> (8 * k));
    WriteFile(dir / "short.webp", withExif);

    for (const char* name : {"short.png", "short.jpg", "short.webp"}) {
      SCOPED_TRACE(name);
      std::string why;
      CGImageRef image = ReadPictureFile(dir / name, &why);
      ASSERT_NE(image, nullptr) << why;
      EXPECT_EQ(CGImageGetWidth(image), 24u);  // not turned
      CGImageRelease(image);
    }
  }
}

}  // namespace
