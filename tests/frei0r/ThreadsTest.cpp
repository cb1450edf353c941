// Several instances of the frei0r filter updated at once on threads of their own, as hosts that
// render several clips or tracks in parallel do: each must give the frames it gives alone. Under
// ThreadSanitizer this also checks the state the instances share (pixel buffers, prepared
// pictures, the picture reader, the once-only reports).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <frei0r.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vorlent::test {
namespace {

namespace fs = std::filesystem;

const fs::path kPicture = fs::path(VORLENT_SOURCE_DIR) / "resources" / "sample-picture.png";
constexpr int kWidth = 160, kHeight = 90, kFrames = 12, kThreads = 6;

// The filter's entry points, as a host finds them.
class Filter {
 public:
  Filter() : module_(dlopen((fs::path(VORLENT_BINARY_DIR) / "frei0r" / "vorlent.so").c_str(), RTLD_NOW)) {
    if (!module_) return;
    construct = reinterpret_cast<decltype(construct)>(dlsym(module_, "f0r_construct"));
    destruct = reinterpret_cast<decltype(destruct)>(dlsym(module_, "f0r_destruct"));
    setParam = reinterpret_cast<decltype(setParam)>(dlsym(module_, "f0r_set_param_value"));
    update = reinterpret_cast<decltype(update)>(dlsym(module_, "f0r_update"));
  }
  ~Filter() {
    if (module_) dlclose(module_);
  }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;
  bool loaded() const { return construct && destruct && setParam && update; }

  f0r_instance_t (*construct)(unsigned int, unsigned int) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

 private:
  void* module_;
};

// Frame `index` of a pattern with varied alpha, as R, G, B, A bytes.
std::vector<uint32_t> Frame(int index, int width = kWidth, int height = kHeight) {
  std::vector<uint32_t> frame(std::size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t r = uint32_t(x * 3 + index) & 0xFF, g = uint32_t(y * 5) & 0xFF, b = uint32_t(x ^ y) & 0xFF,
                     a = uint32_t(128 + (x + y + index) % 128);
      frame[std::size_t(y) * width + std::size_t(x)] = r | g << 8 | b << 16 | a << 24;
    }
  return frame;
}

// Instance `which` draws the picture in a mode and at an angle of its own.
std::vector<std::vector<uint32_t>> RunInstance(const Filter& filter, int which) {
  const f0r_instance_t instance = filter.construct(kWidth, kHeight);
  std::string path = kPicture.string();
  char* text = path.data();
  filter.setParam(instance, &text, 0);
  const double rect[] = {0.1, 0.8, 0.2, 0.9};
  for (int i = 0; i < 4; ++i) {
    double v = rect[i];
    filter.setParam(instance, &v, 1 + i);
  }
  double border = 0.2, opacity = 0.4 + 0.1 * (which % 4), rotation = 0.05 * which;
  filter.setParam(instance, &border, 5);
  filter.setParam(instance, &opacity, 6);
  filter.setParam(instance, &rotation, 7);
  f0r_param_color_t colour{0.2f, 0.6f, 1.0f};
  filter.setParam(instance, &colour, 8);
  const char* modes[] = {"normal", "multiply", "screen", "overlay", "difference", "hue"};
  char* mode = const_cast<char*>(modes[which % 6]);
  filter.setParam(instance, &mode, 9);

  std::vector<std::vector<uint32_t>> out;
  for (int f = 0; f < kFrames; ++f) {
    const std::vector<uint32_t> in = Frame(f);
    out.emplace_back(in.size());
    filter.update(instance, f * 40.0, in.data(), out.back().data());
  }
  filter.destruct(instance);
  return out;
}

TEST(Frei0rThreads, InstancesOnSeveralThreadsGiveWhatEachGivesAlone) {
  const Filter filter;
  ASSERT_TRUE(filter.loaded()) << dlerror();
  std::vector<std::vector<std::vector<uint32_t>>> alone(kThreads), together(kThreads);
  for (int i = 0; i < kThreads; ++i) alone[std::size_t(i)] = RunInstance(filter, i);
  ASSERT_NE(alone[0][0], Frame(0)) << "the picture was not drawn";

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { together[std::size_t(i)] = RunInstance(filter, i); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i)
    for (int f = 0; f < kFrames; ++f)
      EXPECT_EQ(together[std::size_t(i)][std::size_t(f)], alone[std::size_t(i)][std::size_t(f)])
          << "instance " << i << ", frame " << f;
}

// Large frames are drawn in bands on the instance's own threads: whatever the mode, into another
// buffer or in place, they must come out as one thread draws them. The picture is a ring, so
// that rows hold runs of it with gaps between.
TEST(Frei0rThreads, BandsOnTheInstancesThreadsGiveWhatOneThreadGives) {
  const Filter filter;
  ASSERT_TRUE(filter.loaded()) << dlerror();
  const fs::path ring = fs::path(testing::TempDir()) / "frei0r-threads-ring.png";
  const std::string make =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i color=c=0xc04020:s=200x150 -frames:v 1 -vf "
      "\"format=rgba,geq=r='r(X,Y)':g='X':b='Y':a='if(between(hypot(X-100,Y-75),30,70),255,0)'\" '" +
      ring.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  constexpr int w = 1280, h = 720;
  auto draw = [&](const char* mode, bool inPlace) {
    const f0r_instance_t instance = filter.construct(w, h);
    std::string path = ring.string();
    char* text = path.data();
    filter.setParam(instance, &text, 0);
    const double values[] = {0.05, 0.9, 0.1, 0.95, 0.05, 0.7, 0.07};
    for (int i = 0; i < 7; ++i) {
      double v = values[i];
      filter.setParam(instance, &v, 1 + i);
    }
    char* name = const_cast<char*>(mode);
    filter.setParam(instance, &name, 9);
    std::vector<std::vector<uint32_t>> frames;
    for (int f = 0; f < 2; ++f) {
      std::vector<uint32_t> in = Frame(f, w, h), out(in.size());
      filter.update(instance, 0, in.data(), inPlace ? in.data() : out.data());
      frames.push_back(inPlace ? in : out);
    }
    filter.destruct(instance);
    return frames;
  };
  for (const char* mode : {"normal", "multiply", "hue"})
    for (const bool inPlace : {false, true}) {
      setenv("VORLENT_FILTER_THREADS", "1", 1);
      const auto alone = draw(mode, inPlace);
      unsetenv("VORLENT_FILTER_THREADS");
      const auto banded = draw(mode, inPlace);
      ASSERT_NE(alone[0], Frame(0, w, h)) << "the picture was not drawn";
      for (std::size_t f = 0; f < alone.size(); ++f)
        EXPECT_TRUE(banded[f] == alone[f]) << mode << (inPlace ? ", in place" : "") << ", frame " << f;
    }
}

}  // namespace
}  // namespace vorlent::test
