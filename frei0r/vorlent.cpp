// The frei0r entry points: the effect as a filter for ffmpeg, melt and the editors on MLT.
extern "C" {
#include <frei0r.h>
}

#include <cstdio>
#include <cstring>
#include <mutex>

#include "filter/FilterInstance.h"
#include "frei0r/MltSlices.h"

namespace {

struct Instance {
  Instance(int32_t w, int32_t h) : width(w), height(h), filter(w, h) {}
  int32_t width, height;
  vorlent_filter::FilterInstance filter;
};

void SayStripsPassThrough() {
  static std::once_flag said;
  std::call_once(said, [] {
    std::fputs(
        "vorlent: MLT's slice threads (the filter's threads property) cut each frame into strips, and a frei0r "
        "filter cannot tell which part of the frame a strip is: frames pass through without the picture. Leave "
        "threads unset (or 1), or use MLT's own filter \"vorlent\", which shares its drawing out over MLT's "
        "threads itself.\n",
        stderr);
  });
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int f0r_init() { return 1; }
__attribute__((visibility("default"))) void f0r_deinit() {}

__attribute__((visibility("default"))) void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = vorlent_filter::kFilterName;
  info->author = "The Vorlent developers";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = vorlent_filter::kFilterMajorVersion;
  info->minor_version = vorlent_filter::kFilterMinorVersion;
  info->num_params = vorlent_filter::kParamCount;
  info->explanation = vorlent_filter::kFilterExplanation;
}

__attribute__((visibility("default"))) void f0r_get_param_info(f0r_param_info_t* info, int index) {
  const auto& p = vorlent_filter::GetParamInfo(index);
  info->name = p.name;
  info->type = p.type == vorlent_filter::ParamType::kString   ? F0R_PARAM_STRING
               : p.type == vorlent_filter::ParamType::kColour ? F0R_PARAM_COLOR
               : p.type == vorlent_filter::ParamType::kBool   ? F0R_PARAM_BOOL
                                                              : F0R_PARAM_DOUBLE;
  info->explanation = p.explanation;
}

__attribute__((visibility("default"))) f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  // Checked while still unsigned, before the casts to int32_t: 32767 passes, while 0 and 32768
  // give a null instance, which the calls below accept and ignore.
  if (width < 1 || height < 1 || width > 32767 || height > 32767) return nullptr;
  return new Instance(int32_t(width), int32_t(height));
}

__attribute__((visibility("default"))) void f0r_destruct(f0r_instance_t instance) {
  delete static_cast<Instance*>(instance);
}

__attribute__((visibility("default"))) void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (!instance || !param) return;
  auto* filter = &static_cast<Instance*>(instance)->filter;
  switch (vorlent_filter::GetParamInfo(index).type) {
    case vorlent_filter::ParamType::kString: {
      const char* text = *static_cast<f0r_param_string*>(param);
      const std::string value = text ? text : "";
      if (index == vorlent_filter::kPicture) filter->SetPicture(value);
      if (index == vorlent_filter::kBlendMode) filter->SetBlendMode(value);
      if (index == vorlent_filter::kRect) filter->SetRect(value);
      break;
    }
    case vorlent_filter::ParamType::kColour: {
      const auto* c = static_cast<f0r_param_color_t*>(param);
      filter->SetColour({c->r, c->g, c->b});
      break;
    }
    case vorlent_filter::ParamType::kDouble:
    case vorlent_filter::ParamType::kBool:  // frei0r's booleans are doubles too
      filter->SetDouble(index, *static_cast<f0r_param_double*>(param));
  }
}

__attribute__((visibility("default"))) void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (!instance || !param) return;
  auto* filter = &static_cast<Instance*>(instance)->filter;
  switch (vorlent_filter::GetParamInfo(index).type) {
    case vorlent_filter::ParamType::kString: {
      // They live as long as the instance: its own texts, or a name from the fixed table.
      const char* value = index == vorlent_filter::kPicture ? filter->picture().c_str()
                          : index == vorlent_filter::kRect  ? filter->rect().c_str()
                                                            : filter->blendModeName();
      *static_cast<f0r_param_string*>(param) = const_cast<char*>(value);
      break;
    }
    case vorlent_filter::ParamType::kColour: {
      const auto c = filter->colour();
      *static_cast<f0r_param_color_t*>(param) = {c.r, c.g, c.b};
      break;
    }
    case vorlent_filter::ParamType::kDouble:
    case vorlent_filter::ParamType::kBool:
      *static_cast<f0r_param_double*>(param) = filter->GetDouble(index);
  }
}

// The picture does not move with time: MLT hands animated values in as parameters.
__attribute__((visibility("default"))) void f0r_update(f0r_instance_t instance, double /*time*/,
                                                       const uint32_t* inframe, uint32_t* outframe) {
  auto* self = static_cast<Instance*>(instance);
  if (!self) return;
  if (vorlent_frei0r::MltCutsIntoStrips(self->filter.GetDouble(vorlent_filter::kThreads), self->height,
                                        vorlent_frei0r::MltSlicePoolSize())) {
    SayStripsPassThrough();
    if (inframe != outframe) std::memcpy(outframe, inframe, std::size_t(self->width) * std::size_t(self->height) * 4);
    return;
  }
  self->filter.Update(inframe, outframe);
}

}  // extern "C"
