// Drawing images through a context: orientation, rotation, resampling quality and images.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/image/TestPixels.h"

namespace {

using namespace vorlent::test;
using namespace plat;

const Pixel kRed{255, 255, 0, 0}, kBlue{255, 0, 0, 255}, kWhite{255, 255, 255, 255}, kBlack{255, 0, 0, 0};

struct Context {
  CGContextRef ctx = nullptr;
  GWorldPtr world;
  explicit Context(const Buffer& b) : world(b.world) { QDBeginCGContext(world, &ctx); }
  ~Context() { QDEndCGContext(world, &ctx); }
};

// Draws the image into rect (context space), turned about the rectangle's centre.
void Draw(const Buffer& b, CGImageRef image, CGRect rect, float radians = 0) {
  Context c(b);
  CGContextTranslateCTM(c.ctx, rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2);
  CGContextRotateCTM(c.ctx, radians);
  CGContextDrawImage(c.ctx, CGRectMake(-rect.size.width / 2, -rect.size.height / 2, rect.size.width, rect.size.height),
                     image);
}

TEST(Drawing, FirstImageRowLandsAtTheTopAndContextYPointsUp) {
  Buffer b(20, 20);
  CGImageRef image = MakeImage(10, 10, [](int, int y) { return y < 5 ? kRed : kBlue; });
  // Context y = 10..20 is the buffer's top half.
  Draw(b, image, CGRectMake(0, 10, 10, 10));
  CGImageRelease(image);
  EXPECT_EQ(b.Get(5, 1), kRed);
  EXPECT_EQ(b.Get(5, 8), kBlue);
  EXPECT_EQ(b.Get(5, 15), (Pixel{0, 0, 0, 0}));
}

TEST(Drawing, PositiveAngleTurnsCounterClockwiseAboutTheCentre) {
  Buffer b(100, 100);
  b.Fill(kBlack);
  // Left half red, right half blue; a quarter turn counter-clockwise puts the blue half on top.
  CGImageRef image = MakeImage(40, 20, [](int x, int) { return x < 20 ? kRed : kBlue; });
  Draw(b, image, CGRectMake(30, 40, 40, 20), float(std::numbers::pi / 2));
  CGImageRelease(image);
  EXPECT_EQ(b.Get(50, 35), kBlue);
  EXPECT_EQ(b.Get(50, 65), kRed);
  EXPECT_EQ(b.Get(50, 32), kBlue);  // 40 high after the turn: beyond the 20-high target
  EXPECT_EQ(b.Get(50, 25), kBlack);
  EXPECT_EQ(b.Get(35, 50), kBlack);  // and only 20 wide
}

TEST(Drawing, DownscaledCheckerboardIsEvenGrey) {
  CGImageRef board = MakeImage(64, 64, [](int x, int y) { return (x + y) % 2 ? kWhite : kBlack; });
  // Turned too: the turn starts from the picture reduced to its drawn size, which must average.
  for (const float radians : {0.0f, 0.6f, 0.61f}) {
    Buffer b(24, 24);
    b.Fill(kBlack);
    Draw(b, board, CGRectMake(4, 4, 16, 16), radians);
    for (int y = 9; y < 15; ++y)
      for (int x = 9; x < 15; ++x)
        for (std::size_t c = 1; c < 4; ++c) ASSERT_NEAR(b.Get(x, y)[c], 128, 4) << radians << ": " << x << "," << y;
  }
  CGImageRelease(board);
}

TEST(Drawing, RotatedEdgesAreAntialiased) {
  Buffer b(100, 100);
  b.Fill(kBlack);
  CGImageRef white = SolidImage(40, 40, kWhite);
  Draw(b, white, CGRectMake(30, 30, 40, 40), 0.3f);
  CGImageRelease(white);
  // Along a row through the square the edge passes from black to white through grey steps.
  int greys = 0;
  for (int y = 20; y < 80; ++y)
    for (int x = 0; x < 100; ++x) greys += b.Get(x, y)[1] > 30 && b.Get(x, y)[1] < 225;
  EXPECT_GT(greys, 100);
  EXPECT_EQ(b.Get(50, 50), kWhite);
}

TEST(Drawing, TransparentNeighboursLeaveNoDarkFringe) {
  // Opaque red beside fully transparent pixels, enlarged 8 times over white: the ramp between
  // them mixes red into white and never darkens.
  Buffer b(80, 8);
  b.Fill(kWhite);
  CGImageRef image = MakeImage(10, 1, [](int x, int) { return x < 5 ? kRed : Pixel{0, 0, 0, 0}; });
  Draw(b, image, CGRectMake(0, 0, 80, 8));
  CGImageRelease(image);
  bool sawMix = false;
  for (int x = 0; x < 80; ++x) {
    const Pixel p = b.Get(x, 4);
    EXPECT_GE(p[1], 254) << x;
    EXPECT_EQ(p[2], p[3]) << x;
    sawMix |= p[2] > 20 && p[2] < 235;
  }
  EXPECT_TRUE(sawMix);
}

TEST(Drawing, ClearRectMakesTheTurnedRectangleTransparent) {
  Buffer b(60, 60);
  b.Fill(kRed);
  {
    Context c(b);
    CGContextTranslateCTM(c.ctx, 30, 30);
    CGContextRotateCTM(c.ctx, float(std::numbers::pi / 4));
    CGContextClearRect(c.ctx, CGRectMake(-10, -10, 20, 20));
  }
  EXPECT_EQ(b.Get(30, 30), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(b.Get(30, 17), (Pixel{0, 0, 0, 0}));  // a corner of the turned square points up
  EXPECT_EQ(b.Get(18, 18), kRed);                 // the unturned square's corner stays
}

TEST(Drawing, SaveAndRestoreKeepTheState) {
  Buffer b(10, 10);
  Context c(b);
  CGContextSaveGState(c.ctx);
  CGContextTranslateCTM(c.ctx, 5, 7);
  CGContextScaleCTM(c.ctx, 2, 3);
  const CGAffineTransform moved = CGContextGetCTM(c.ctx);
  EXPECT_EQ(moved.tx, 5);
  EXPECT_EQ(moved.d, 3);
  CGContextRestoreGState(c.ctx);
  const CGAffineTransform back = CGContextGetCTM(c.ctx);
  EXPECT_EQ(back.tx, 0);
  EXPECT_EQ(back.d, 1);
}

TEST(Images, CopiesShareImmutablePixelsAndSnapshotsDoNotFollowTheBuffer) {
  Buffer b(3, 2);
  b.Fill(kRed);
  CGContextRef ctx = CGBitmapContextCreate(b.world->pixMap.baseAddr, 3, 2, 8, std::size_t(b.world->pixMap.rowBytes),
                                           nullptr, kCGImageAlphaPremultipliedFirst);
  ASSERT_NE(ctx, nullptr);
  CGImageRef snapshot = CGBitmapContextCreateImage(ctx);
  CGContextRelease(ctx);
  b.Fill(kBlue);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(CGImageGetWidth(snapshot), 3u);
  EXPECT_EQ(CGImageGetHeight(snapshot), 2u);
  EXPECT_EQ(CGImageGetPixels(snapshot)[1], 255);  // still red
  CGImageRef copy = CGImageCreateCopy(snapshot);
  EXPECT_EQ(CGImageGetPixels(copy), CGImageGetPixels(snapshot));
  CGImageRelease(snapshot);
  EXPECT_EQ(CGImageGetPixels(copy)[1], 255);  // the copy keeps the pixels alive
  CGImageRelease(CGImageRetain(copy));
  CGImageRelease(copy);
}

TEST(Images, ABuffersOwnPixelsBecomeAnImageWithoutACopy) {
  Buffer made(5, 3);
  made.Fill(kRed);
  made.Set(4, 2, kBlue);
  const uint8_t* pixels = made.world->pixMap.baseAddr;
  CGImageRef image = CGImageCreateFromGWorld(made.world);
  made.world = nullptr;  // disposed by the image
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(CGImageGetPixels(image), pixels);
  EXPECT_EQ(CGImageGetWidth(image), 5u);
  const uint8_t* last = CGImageGetPixels(image) + 2 * CGImageGetBytesPerRow(image) + 4 * 4;
  EXPECT_EQ((Pixel{last[0], last[1], last[2], last[3]}), kBlue);
  CGImageRelease(image);

  // A buffer over someone else's pixels is left to its owner.
  Buffer owner(2, 2);
  GWorldPtr lent = NewGWorldFromPtr(owner.world->pixMap.baseAddr, owner.world->pixMap.rowBytes, Rect{0, 0, 2, 2});
  EXPECT_EQ(CGImageCreateFromGWorld(lent), nullptr);
  DisposeGWorld(lent);
}

TEST(Images, RefusesSizesBeyondTheCoordinateRange) {
  const uint8_t px[4] = {255, 1, 2, 3};
  EXPECT_EQ(CGImageCreateWithARGB(0, 1, px, 4), nullptr);
  EXPECT_EQ(CGImageCreateWithARGB(32768, 1, px, 4), nullptr);
  EXPECT_EQ(CGBitmapContextCreate(nullptr, 1, 1, 8, 4, nullptr, kCGImageAlphaPremultipliedFirst), nullptr);
  uint8_t buf[4];
  EXPECT_EQ(CGBitmapContextCreate(buf, 1, 1, 8, 4, nullptr, 4), nullptr);  // no straight alpha first
}

}  // namespace
