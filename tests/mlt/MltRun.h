// MLT in the test's own process, with the module folder of the build tree's tests: MLT's core
// and avformat modules and ours. Frames are asked for as the editors' monitors ask for them.
#pragma once

#include <framework/mlt.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace vorlent::test {

// What MLT logged at warning level or worse.
inline std::vector<std::string>& MltWarnings() {
  static std::vector<std::string> said;
  return said;
}

inline void KeepMltWarnings(void* /*service*/, int level, const char* format, va_list args) {
  if (level > MLT_LOG_WARNING) return;
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  MltWarnings().push_back(text);
}

// A profile and a producer (a service and its resource, without the normalising filters MLT's
// loader would add) with our filter on it.
class MltFilter {
 public:
  MltFilter(const char* profileName, const char* service, const std::string& resource) {
    static const mlt_repository repository = [] {
      setenv("MLT_DATA", VORLENT_MLT_DATA, 1);
      return mlt_factory_init(VORLENT_TEST_MLT_REPOSITORY);
    }();
    EXPECT_TRUE(repository);
    mlt_log_set_level(MLT_LOG_WARNING);
    mlt_log_set_callback(KeepMltWarnings);
    profile_ = mlt_profile_init(profileName);
    producer_ = mlt_factory_producer(profile_, service, resource.c_str());
    filter_ = mlt_factory_filter(profile_, "vorlent", nullptr);
    EXPECT_TRUE(producer_ && filter_) << service << " " << resource;
    if (producer_ && filter_) mlt_producer_attach(producer_, filter_);
  }
  ~MltFilter() {
    mlt_filter_close(filter_);
    mlt_producer_close(producer_);
    mlt_profile_close(profile_);
  }
  MltFilter(const MltFilter&) = delete;
  MltFilter& operator=(const MltFilter&) = delete;

  void Set(const char* name, const std::string& value) {
    mlt_properties_set(MLT_FILTER_PROPERTIES(filter_), name, value.c_str());
  }
  int width() const { return profile_->width; }
  int height() const { return profile_->height; }
  mlt_profile profile() const { return profile_; }

  // The frame at `position` in `format`, its bytes.
  std::vector<uint8_t> Frame(mlt_position position, mlt_image_format format = mlt_image_rgba) {
    mlt_producer_seek(producer_, position);
    mlt_frame frame = nullptr;
    if (mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer_), &frame, 0) || !frame) return {};
    uint8_t* image = nullptr;
    int w = profile_->width, h = profile_->height;
    std::vector<uint8_t> bytes;
    if (!mlt_frame_get_image(frame, &image, &format, &w, &h, 0) && image)
      bytes.assign(image, image + mlt_image_format_size(format, w, h, nullptr));
    mlt_frame_close(frame);
    return bytes;
  }

 private:
  mlt_profile profile_ = nullptr;
  mlt_producer producer_ = nullptr;
  mlt_filter filter_ = nullptr;
};

}  // namespace vorlent::test
