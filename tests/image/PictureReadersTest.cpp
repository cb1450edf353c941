// The reader of common picture files (PNG, JPEG, WebP on their own libraries) gives the pixels
// the general reader on libvips gives, for every layout those formats store: both modules are
// loaded here side by side and read the same files.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "platform/image/Image.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace plat;

using ReadCommon = int (*)(const char*, int32_t, int32_t, CGImageRef*, const char**, int32_t*, int32_t*);
using ReadAny = CGImageRef (*)(const char*, const char**);

// Gives null when the module can't be opened or lacks the entry. The handle is not closed, because
// the returned function must stay callable for the whole test.
template <class F>
F Load(const char* module, const char* entry) {
  // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps one
  // module's symbols from serving the other, so both can be loaded side by side.
  void* handle = dlopen((fs::path(VORLENT_BINARY_DIR) / "lib" / module).c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle ? reinterpret_cast<F>(dlsym(handle, entry)) : nullptr;
}

// Sample k of a picture's pattern: every value of a 16-bit sample's low byte is met, so
// reductions to 8 bits that round and ones that drop the low byte differ.
uint16_t Sample(uint32_t x, uint32_t y, uint32_t c) { return uint16_t((x * 2957 + y * 7919 + c * 15013) * 40503u); }

// One PNG to write: its file name and the layout libpng is told to store. Entries that stop after
// the bit depth are not interlaced and carry no orientation.
struct PngSpec {
  const char* name;
  int colorType, bitDepth;
  bool interlaced = false;
  int orientation = 0;  // an eXIf chunk when above 0
};

// Writes the pattern of Sample in the layout the spec asks for. The assertion inside returns from
// this helper alone, so the calling test goes on after it.
void WritePng(const fs::path& path, const PngSpec& spec) {
  // The odd width leaves rows of small samples ending inside a byte: 37 samples of 2 bits are 74
  // bits, so a row takes 10 bytes with 6 bits unused.
  const uint32_t w = 37, h = 23;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, spec.bitDepth, spec.colorType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Samples stored per pixel. A palette picture stores one index, so it counts as one channel like
  // plain grey.
  const int channels = spec.colorType == PNG_COLOR_TYPE_RGBA         ? 4
                       : spec.colorType == PNG_COLOR_TYPE_RGB        ? 3
                       : spec.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
  // The tRNS chunk gets 10 of the 16 alphas, 0 to 153 in steps of 17. Under the PNG standard the
  // entries after them, 10 to 15, are opaque, so a reader has to fill in the missing ones.
  if (spec.colorType == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> palette(16);
    std::vector<png_byte> alpha(16);
    for (uint32_t i = 0; i < 16; ++i) {
      palette[i] = {png_byte(Sample(i, 0, 0)), png_byte(Sample(i, 1, 1)), png_byte(Sample(i, 2, 2))};
      alpha[i] = png_byte(i * 17);
    }
    png_set_PLTE(png, info, palette.data(), 16);
    png_set_tRNS(png, info, alpha.data(), 10, nullptr);
  }
  // Grey pictures below 8 bits get a colour key instead of alpha values: samples equal to 1 are
  // transparent. The key is compared with the stored sample, before any scaling to 8 bits.
  if (spec.colorType == PNG_COLOR_TYPE_GRAY && spec.bitDepth < 8) {
    png_color_16 transparent{};
    transparent.gray = 1;
    png_set_tRNS(png, info, nullptr, 0, &transparent);
  }
  std::vector<png_byte> exif;
  if (spec.orientation > 0) {
    // A big-endian TIFF block of 26 bytes: an 8-byte header, an entry count of 1, the 12-byte
    // Orientation entry (tag 0x0112, type SHORT, count 1) and a zero offset for no further
    // directory. The value sits in the first two bytes of its 4-byte field.
    exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, png_byte(spec.orientation),
            0,   0,   0, 0,  0, 0};
    png_set_eXIf_1(png, info, png_uint_32(exif.size()), exif.data());
  }
  // Writes the header chunks, so the palette, transparency and EXIF have to be set before it.
  png_write_info(png, info);
  // The largest sample of this depth: 3 for 2 bits, 65535 for 16. The remainder by max + 1 below
  // therefore keeps a 16-bit sample whole.
  const int max = (1 << spec.bitDepth) - 1;
  // The buffer starts as zeros, which the packing of small samples relies on, since it only ors
  // bits in.
  std::vector<png_byte> rows(png_get_rowbytes(png, info) * h);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  for (uint32_t y = 0; y < h; ++y) {
    png_bytep row = rows.data() + rowBytes * y;
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const uint32_t k = x * uint32_t(channels) + uint32_t(c);
        // Palette indices stay below 16, so they fit 4 bits and name an entry that exists.
        const uint16_t v = spec.colorType == PNG_COLOR_TYPE_PALETTE ? uint16_t((x + y) % 16)
                                                                    : uint16_t(Sample(x, y, uint32_t(c)) % (max + 1));
        if (spec.bitDepth == 16) {
          // PNG stores 16-bit samples with the high byte first.
          row[2 * k] = png_byte(v >> 8), row[2 * k + 1] = png_byte(v);
        } else if (spec.bitDepth == 8) {
          row[k] = png_byte(v);
        } else {
          const uint32_t bit = k * uint32_t(spec.bitDepth);
          // Small samples are packed from the high bits down. With 2 bits, sample 5 starts at bit
          // 10: byte 1, shifted left by 8 - 2 - 2 = 4.
          row[bit / 8] = png_byte(row[bit / 8] | v << (8 - spec.bitDepth - bit % 8));
        }
      }
  }
  std::vector<png_bytep> pointers(h);
  for (uint32_t y = 0; y < h; ++y) pointers[y] = rows.data() + rowBytes * y;
  // Takes the whole picture at once because libpng then makes the Adam7 passes itself; writing row
  // by row would need a loop over the passes.
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Writes a four-channel JPEG, the layout the common reader is expected to leave to the general
// one.
void WriteCmykJpeg(const fs::path& path) {
  const int w = 24, h = 16;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // Has to be set before the compressor is created, as creation already reports its errors through
  // it.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = w, cinfo.image_height = h, cinfo.input_components = 4, cinfo.in_color_space = JCS_CMYK;
  // Picks the stored colour space from in_color_space, so that must be set first. CMYK input is
  // stored as CMYK, without conversion.
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(w * 4);
  for (int y = 0; y < h; ++y) {
    // Channels are interleaved, four bytes a pixel: k = 9 is channel 1 of pixel 2.
    for (int k = 0; k < w * 4; ++k)
      row[std::size_t(k)] = JSAMPLE(Sample(uint32_t(k / 4), uint32_t(y), uint32_t(k % 4)));
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

// As a phone writes it: an APP1 EXIF block with the Orientation entry, after the JPEG's start.
void AddExifOrientation(const fs::path& jpeg, uint8_t orientation) {
  std::ifstream in(jpeg, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole file is in memory now; it is closed before the same path is opened again and
  // truncated.
  in.close();
  // A little-endian TIFF block of 26 bytes with one entry, Orientation. The explicit lengths are
  // needed because the literals contain zero bytes. The last 7 zeros are the rest of the 4-byte
  // value field and the offset that ends the directory list.
  const std::string tiff = std::string("II\x2a\0\x08\0\0\0", 8) + std::string("\x01\0\x12\x01\x03\0\x01\0\0\0", 10) +
                           std::string(1, char(orientation)) + std::string(7, '\0');
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment's length counts its own two bytes but not the marker: 6 + 26 bytes of payload
  // give 34, written high byte first.
  const std::size_t length = payload.size() + 2;
  const std::string app1 = std::string("\xff\xe1") + char(length >> 8) + char(length & 0xff) + payload;
  // The first two bytes are the start-of-image marker, which must stay in front.
  std::ofstream(jpeg, std::ios::binary) << file.substr(0, 2) << app1 << file.substr(2);
}

TEST(PictureReaders, CommonFilesReadAsTheGeneralReaderReadsThem) {
  const auto common = Load<ReadCommon>("libvorlent_imageio.so", "vorlent_read_common_picture");
  const auto any = Load<ReadAny>("libvorlent_imageio_vips.so", "vorlent_read_any_picture");
  ASSERT_TRUE(common && any) << dlerror();
  vorlent::test::TempDir tmp;
  const fs::path dir = tmp.path();
  std::vector<fs::path> files;

  const PngSpec pngs[] = {
      {"rgb8.png", PNG_COLOR_TYPE_RGB, 8},
      {"rgba8.png", PNG_COLOR_TYPE_RGBA, 8},
      {"rgb16.png", PNG_COLOR_TYPE_RGB, 16},
      {"rgba16.png", PNG_COLOR_TYPE_RGBA, 16},
      {"grey8.png", PNG_COLOR_TYPE_GRAY, 8},
      {"grey16.png", PNG_COLOR_TYPE_GRAY, 16},
      {"grey2-transparent.png", PNG_COLOR_TYPE_GRAY, 2},
      {"grey-alpha8.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"grey-alpha16.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
      {"palette-alpha.png", PNG_COLOR_TYPE_PALETTE, 8},
      {"palette4.png", PNG_COLOR_TYPE_PALETTE, 4},
      {"interlaced-rgba16.png", PNG_COLOR_TYPE_RGBA, 16, true},
      {"exif6.png", PNG_COLOR_TYPE_RGB, 8, false, 6},
  };
  for (const PngSpec& spec : pngs) {
    files.push_back(dir / spec.name);
    WritePng(files.back(), spec);
  }
  files.push_back(dir / "cmyk.jpg");
  WriteCmykJpeg(files.back());

  const std::string noise =
      "-f lavfi -i 'nullsrc=s=45x29,geq=r=random(1)*255:g=X*5:b=Y*8:a=random(2)*255' -frames:v 1 ";
  const std::pair<const char*, std::string> made[] = {
      {"yuv420.jpg", "-pix_fmt yuvj420p"},
      {"yuv444.jpg", "-pix_fmt yuvj444p"},
      {"grey.jpg", "-pix_fmt gray"},
      {"lossy.webp", "-pix_fmt yuv420p"},
      {"lossy-alpha.webp", "-pix_fmt yuva420p"},
      {"lossless.webp", "-lossless 1 -pix_fmt bgra"},
  };
  for (const auto& [name, args] : made) {
    files.push_back(dir / name);
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -nostdin -y " + noise + args + " '" + files.back().string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // Stray bytes before a marker, common in camera files: libjpeg warns and reads on.
  {
    const std::vector<uint8_t> jpeg = vorlent::test::FileBytes(dir / "yuv420.jpg");
    std::size_t table = 2;
    while (table + 1 < jpeg.size() && !(jpeg[table] == 0xFF && jpeg[table + 1] == 0xDB)) ++table;
    files.push_back(dir / "stray-bytes.jpg");
    std::ofstream out(files.back(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(table)) << std::string(3, '\0');
    out.write(reinterpret_cast<const char*>(jpeg.data() + table), std::streamsize(jpeg.size() - table));
  }
  for (uint8_t orientation = 1; orientation <= 8; ++orientation) {
    files.push_back(dir / ("turned" + std::to_string(orientation) + ".jpg"));
    fs::copy_file(dir / "yuv420.jpg", files.back());
    AddExifOrientation(files.back(), orientation);
  }

  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    CGImageRef ours = nullptr;
    const char* why = nullptr;
    int32_t width = 0, height = 0;
    // CMYK needs the general reader's colour profile: the only file here left to it.
    const bool left = common(file.c_str(), 0, 0, &ours, &why, &width, &height) == 0;
    EXPECT_EQ(left, file.filename() == "cmyk.jpg");
    if (left) ours = any(file.c_str(), &why);
    CGImageRef theirs = any(file.c_str(), &why);
    ASSERT_TRUE(ours && theirs);
    ASSERT_EQ(CGImageGetWidth(ours), CGImageGetWidth(theirs));
    ASSERT_EQ(CGImageGetHeight(ours), CGImageGetHeight(theirs));
    if (!left) {
      EXPECT_EQ(std::size_t(width), CGImageGetWidth(theirs));
      EXPECT_EQ(std::size_t(height), CGImageGetHeight(theirs));
    }
    int differing = 0;
    for (std::size_t y = 0; y < CGImageGetHeight(ours); ++y) {
      const uint8_t* a = CGImageGetPixels(ours) + y * CGImageGetBytesPerRow(ours);
      const uint8_t* b = CGImageGetPixels(theirs) + y * CGImageGetBytesPerRow(theirs);
      for (std::size_t k = 0; k < CGImageGetWidth(ours) * 4; ++k) differing += a[k] != b[k];
    }
    EXPECT_EQ(differing, 0);
    CGImageRelease(ours);
    CGImageRelease(theirs);
  }
}

}  // namespace
