// Reading picture files made by real tools, and refusing files that are no pictures or too big.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/imageio/ImageIO.h"
#include "tests/image/TestPixels.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace plat;

class PictureFiles : public ::testing::Test {
 protected:
  vorlent::test::TempDir tmp_;
  const fs::path dir = tmp_.path();

  fs::path Ffmpeg(const std::string& name, const std::string& args) {
    const fs::path out = dir / name;
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }
};

uint32_t Crc32(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PutBig(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

// A PNG that claims the given size in its header and holds no pixel data to speak of.
void WriteBombHeader(const fs::path& path, uint32_t width, uint32_t height) {
  std::vector<uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, std::vector<uint8_t> body) {
    PutBig(file, uint32_t(body.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    file.insert(file.end(), typed.begin(), typed.end());
    PutBig(file, Crc32(typed));
  };
  std::vector<uint8_t> ihdr;
  PutBig(ihdr, width);
  PutBig(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  chunk("IEND", {});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

TEST_F(PictureFiles, PngWithAlphaBecomesPremultipliedArgb) {
  // Left half opaque orange, right half the same at alpha 0x80.
  const fs::path png = Ffmpeg("half.png",
                              "-f lavfi -i color=c=0xFF8000:s=8x4 -frames:v 1 "
                              "-vf \"format=rgba,geq=r=255:g=128:b=0:a='if(lt(X,4),255,128)'\"");
  CGImageRef image = ReadPictureFile(png);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(CGImageGetWidth(image), 8u);
  EXPECT_EQ(CGImageGetHeight(image), 4u);
  const uint8_t* p = CGImageGetPixels(image);
  EXPECT_EQ((vorlent::test::Pixel{p[0], p[1], p[2], p[3]}), (vorlent::test::Pixel{255, 255, 128, 0}));
  const uint8_t* q = p + 6 * 4;
  EXPECT_EQ(q[0], 128);
  EXPECT_EQ(q[1], 128);
  EXPECT_EQ(q[2], 64);
  EXPECT_EQ(q[3], 0);
  CGImageRelease(image);
}

TEST_F(PictureFiles, OpaqueJpegGetsFullAlphaAndAnimationGivesItsFirstImage) {
  const fs::path jpg = Ffmpeg("blue.jpg", "-f lavfi -i color=c=blue:s=16x16 -frames:v 1");
  CGImageRef image = ReadPictureFile(jpg);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(CGImageGetPixels(image)[0], 255);
  EXPECT_GT(CGImageGetPixels(image)[3], 200);
  CGImageRelease(image);

  const fs::path gif = Ffmpeg("anim.gif",
                              "-f lavfi -i color=c=red:s=8x8:r=2:d=1 -f lavfi -i color=c=lime:s=8x8:r=2:d=1 "
                              "-filter_complex [0][1]concat=n=2:v=1");
  image = ReadPictureFile(gif);
  ASSERT_NE(image, nullptr);
  const uint8_t* p = CGImageGetPixels(image);
  EXPECT_GT(p[1], 200);  // red, not the later green
  EXPECT_LT(p[2], 50);
  EXPECT_EQ(CGImageGetHeight(image), 8u);  // one page, not the pages stacked
  CGImageRelease(image);
}

// A phone's JPEG: stored as the sensor read it, with the EXIF orientation that turns it upright.
void AddExifOrientation(const fs::path& jpeg, uint8_t orientation) {
  std::ifstream in(jpeg, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::string tiff = std::string("MM\0\x2a\0\0\0\x08", 8) +                     // big-endian, IFD at 8
                           std::string("\0\x01\x01\x12\0\x03\0\0\0\x01\0", 11) +      // 1 entry: Orientation, SHORT, 1
                           std::string(1, char(orientation)) + std::string(6, '\0');  // value, padding, no next IFD
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = payload.size() + 2;
  const std::string app1 = std::string("\xff\xe1") + char(length >> 8) + char(length & 0xff) + payload;
  std::ofstream(jpeg, std::ios::binary) << file.substr(0, 2) << app1 << file.substr(2);
}

TEST_F(PictureFiles, CameraPicturesAreTurnedUpright) {
  // Stored 32x16, left half red and right half blue; orientation 6 turns it a quarter clockwise,
  // so upright it is 16x32 with red on top.
  const fs::path jpg = Ffmpeg("phone.jpg",
                              "-f lavfi -i color=c=red:s=16x16 -f lavfi -i color=c=blue:s=16x16 "
                              "-filter_complex hstack -frames:v 1 -q:v 2");
  AddExifOrientation(jpg, 6);
  CGImageRef image = ReadPictureFile(jpg);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(CGImageGetWidth(image), 16u);
  EXPECT_EQ(CGImageGetHeight(image), 32u);
  const std::optional<PictureFit> size = ReadPictureSize(jpg);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 16);
  EXPECT_EQ(size->height, 32);
  const uint8_t* p = CGImageGetPixels(image);
  const uint8_t* top = p + (2 * 16 + 8) * 4;
  const uint8_t* bottom = p + (29 * 16 + 8) * 4;
  EXPECT_GT(top[1], 200);  // ARGB: red
  EXPECT_LT(top[3], 60);
  EXPECT_LT(bottom[1], 60);  // blue
  EXPECT_GT(bottom[3], 200);
  CGImageRelease(image);
}

TEST_F(PictureFiles, MissingAndNonPictureFilesGiveNil) {
  EXPECT_EQ(ReadPictureFile(dir / "absent.png"), nullptr);
  std::ofstream(dir / "notes.png") << "this is text, not a picture\n";
  EXPECT_EQ(ReadPictureFile(dir / "notes.png"), nullptr);
  EXPECT_EQ(ReadPictureFile(dir), nullptr);
}

TEST_F(PictureFiles, OversizedPicturesAreRefusedFromTheirHeader) {
  WriteBombHeader(dir / "wide.png", 40000, 2);
  WriteBombHeader(dir / "many.png", 20000, 20000);
  EXPECT_EQ(ReadPictureFile(dir / "wide.png"), nullptr);
  EXPECT_EQ(ReadPictureFile(dir / "many.png"), nullptr);
}

TEST_F(PictureFiles, CommonFormatsAreReadAndOthersRefused) {
  const std::string noise = "-f lavfi -i 'nullsrc=s=48x32,geq=random(1)*255:128:128' -frames:v 1 ";
  const fs::path readable[] = {Ffmpeg("a.png", noise), Ffmpeg("a.jpg", noise), Ffmpeg("a.webp", noise),
                               Ffmpeg("a.tif", noise + "-pix_fmt rgb24 "), Ffmpeg("a.gif", noise)};
  std::ofstream(dir / "a.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='32'>"
                                  "<rect width='48' height='32' fill='red'/></svg>";
  // An ImageMagick picture file (MIFF) by hand: a format only a general-purpose reader opens.
  std::ofstream(dir / "a.miff", std::ios::binary)
      << "id=ImageMagick  version=1.0\nclass=DirectClass  colors=0  matte=False\ncolumns=2  rows=2  depth=8\n"
         "colorspace=sRGB\n\f\n:\x1a"
      << std::string(12, '\x7f');
  for (const fs::path& file : {readable[0], readable[1], readable[2], readable[3], readable[4], dir / "a.svg"}) {
    CGImageRef image = ReadPictureFile(file);
    ASSERT_NE(image, nullptr) << file;
    EXPECT_EQ(CGImageGetWidth(image), 48u) << file;
    EXPECT_EQ(ReadPictureSize(file).value_or(PictureFit{}).height, 32) << file;
    CGImageRelease(image);
  }
  std::string why;
  EXPECT_EQ(ReadPictureFile(dir / "a.miff", &why), nullptr);
  EXPECT_NE(why.find("not a picture in a format read here"), std::string::npos) << why;
}

TEST_F(PictureFiles, CutShortPicturesFailQuietly) {
  const std::string noise = "-f lavfi -i 'nullsrc=s=256x256,geq=random(1)*255:random(2)*255:128' -frames:v 1 ";
  for (const fs::path& whole : {Ffmpeg("cut.png", noise), Ffmpeg("cut.jpg", noise + "-q:v 2 ")}) {
    SCOPED_TRACE(whole.string());
    fs::resize_file(whole, fs::file_size(whole) / 2);
    testing::internal::CaptureStderr();
    std::string why;
    EXPECT_EQ(ReadPictureFile(whole, &why), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the libraries' warnings stay inside";
    EXPECT_EQ(why, "it is damaged or cut short");
    EXPECT_EQ(PictureReadFailure(whole), "it is damaged or cut short");
    // Measured from the header, which is whole: the read above is what refuses it.
    EXPECT_EQ(ReadPictureSize(whole).value_or(PictureFit{}).width, 256);
  }
  // A read that succeeds clears the failure; a file never read has none.
  const fs::path good = Ffmpeg("good.png", noise);
  EXPECT_FALSE(PictureReadFailure(good));
  fs::copy_file(good, dir / "cut.png", fs::copy_options::overwrite_existing);
  CGImageRef image = ReadPictureFile(dir / "cut.png");
  ASSERT_NE(image, nullptr);
  CGImageRelease(image);
  EXPECT_FALSE(PictureReadFailure(dir / "cut.png"));
}

// The average of each k x k block of a picture's premultiplied pixels (fewer at its edges).
std::vector<int> BlockAverages(CGImageRef image, std::size_t k) {
  const std::size_t w = CGImageGetWidth(image), h = CGImageGetHeight(image);
  const std::size_t rw = (w + k - 1) / k, rh = (h + k - 1) / k;
  std::vector<int> out;
  for (std::size_t by = 0; by < rh; ++by)
    for (std::size_t bx = 0; bx < rw; ++bx)
      for (std::size_t c = 0; c < 4; ++c) {
        unsigned sum = 0, n = 0;
        for (std::size_t y = by * k; y < std::min(h, by * k + k); ++y)
          for (std::size_t x = bx * k; x < std::min(w, bx * k + k); ++x, ++n)
            sum += CGImageGetPixels(image)[y * CGImageGetBytesPerRow(image) + x * 4 + c];
        out.push_back(int((sum + n / 2) / n));
      }
  return out;
}

int LargestDifference(CGImageRef image, const std::vector<int>& expected) {
  int largest = 0;
  std::size_t i = 0;
  for (std::size_t y = 0; y < CGImageGetHeight(image); ++y)
    for (std::size_t x = 0; x < CGImageGetWidth(image) * 4; ++x, ++i)
      largest =
          std::max(largest, std::abs(CGImageGetPixels(image)[y * CGImageGetBytesPerRow(image) + x] - expected[i]));
  return largest;
}

TEST_F(PictureFiles, PicturesFarLargerThanTheFrameAreReducedByAveragingBlocks) {
  // 203 x 101 with alpha: a fit of 40 x 30 allows a factor of 3 (5 would leave it 41 x 21).
  const std::string picture =
      "-f lavfi -i \"nullsrc=s=203x101,format=rgba,geq=r=random(1)*255:g=X:b=Y*2:a=gt(X\\\\,49)*random(2)*255\" "
      "-frames:v 1 ";
  struct Case {
    const char* name;
    std::string args;
    PictureFit fit;
    std::size_t factor, width, height;
    int tolerance;  // JPEG halves in its DCT, which is close to an average but not one
  };
  const Case cases[] = {{"big.png", "-pix_fmt rgba", {40, 30}, 3, 68, 34, 0},
                        {"big.webp", "-lossless 1 -pix_fmt bgra", {40, 30}, 3, 68, 34, 0},
                        {"big.jpg", "-q:v 2", {40, 30}, 3, 68, 34, 0},
                        {"big.jpg", "-q:v 2", {100, 50}, 2, 102, 51, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " by " + std::to_string(c.factor));
    const fs::path file = Ffmpeg(c.name, picture + c.args);
    CGImageRef whole = ReadPictureFile(file);
    CGImageRef reduced = ReadPictureFile(file, nullptr, c.fit);
    ASSERT_TRUE(whole && reduced);
    EXPECT_EQ(CGImageGetWidth(reduced), c.width);
    EXPECT_EQ(CGImageGetHeight(reduced), c.height);
    EXPECT_LE(LargestDifference(reduced, BlockAverages(whole, c.factor)), c.tolerance);
    const std::optional<PictureFit> size = ReadPictureSize(file);  // its own, not the reduced one
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 203);
    EXPECT_EQ(size->height, 101);
    CGImageRelease(whole);
    CGImageRelease(reduced);
    // Not reduced when the frame needs the picture's own size in either direction.
    for (PictureFit fit : {PictureFit{102, 10}, PictureFit{10, 51}}) {
      CGImageRef kept = ReadPictureFile(file, nullptr, fit);
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(CGImageGetWidth(kept), 203u);
      CGImageRelease(kept);
    }
  }
}

TEST_F(PictureFiles, ReducedCameraPicturesAreTurnedUprightAndCoverTheFit) {
  // Stored 640 x 320, upright 320 x 640: a fit of 80 x 160 (upright) allows a factor of 4,
  // which the JPEG decoder takes in its DCT: 160 x 80 stored, 80 x 160 upright.
  const fs::path jpg = Ffmpeg("phone.jpg",
                              "-f lavfi -i color=c=red:s=320x320 -f lavfi -i color=c=blue:s=320x320 "
                              "-filter_complex hstack -frames:v 1 -q:v 2");
  AddExifOrientation(jpg, 6);
  CGImageRef image = ReadPictureFile(jpg, nullptr, {80, 160});
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(CGImageGetWidth(image), 80u);
  EXPECT_EQ(CGImageGetHeight(image), 160u);
  const uint8_t* top = CGImageGetPixels(image) + 10 * CGImageGetBytesPerRow(image) + 40 * 4;
  EXPECT_GT(top[1], 200);  // red on top
  CGImageRelease(image);
}

TEST_F(PictureFiles, AHugePictureInASmallFileIsReducedWhileItIsDecoded) {
  // 10000 x 10000 of one colour: a few hundred kilobytes that would be 400 MB at full size.
  const fs::path png = Ffmpeg("huge.png", "-f lavfi -i color=c=0x336699:s=10000x10000,format=rgb24 -frames:v 1");
  CGImageRef image = ReadPictureFile(png, nullptr, {1920, 1080});
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(CGImageGetWidth(image), 2000u);  // 10000 / 5: at least 1920 wide
  EXPECT_EQ(CGImageGetPixels(image)[3], 0x99);
  CGImageRelease(image);
}

}  // namespace
