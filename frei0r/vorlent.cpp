// The frei0r entry points: the effect as a filter for ffmpeg, melt and the editors on MLT.
// Hosts must not run it in MLT's slice threads: placement is relative to the whole frame.
extern "C" {
#include <frei0r.h>
}

#include "frei0r/FilterInstance.h"

using vorlent_frei0r::FilterInstance;

extern "C" {

__attribute__((visibility("default"))) int f0r_init() { return 1; }
__attribute__((visibility("default"))) void f0r_deinit() {}

__attribute__((visibility("default"))) void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = "vorlent";
  info->author = "The Vorlent developers";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 0;
  info->minor_version = 1;
  info->num_params = vorlent_frei0r::kParamCount;
  info->explanation = "Places a picture into the frame: bordered, rotated, partly transparent, blended";
}

__attribute__((visibility("default"))) void f0r_get_param_info(f0r_param_info_t* info, int index) {
  const auto& p = vorlent_frei0r::GetParamInfo(index);
  info->name = p.name;
  info->type = p.type;
  info->explanation = p.explanation;
}

__attribute__((visibility("default"))) f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  if (width < 1 || height < 1 || width > 32767 || height > 32767) return nullptr;
  return new FilterInstance(int32_t(width), int32_t(height));
}

__attribute__((visibility("default"))) void f0r_destruct(f0r_instance_t instance) {
  delete static_cast<FilterInstance*>(instance);
}

__attribute__((visibility("default"))) void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  auto* filter = static_cast<FilterInstance*>(instance);
  if (!filter || !param) return;
  switch (vorlent_frei0r::GetParamInfo(index).type) {
    case F0R_PARAM_STRING: {
      const char* text = *static_cast<f0r_param_string*>(param);
      const std::string value = text ? text : "";
      if (index == vorlent_frei0r::kPicture) filter->SetPicture(value);
      if (index == vorlent_frei0r::kBlendMode) filter->SetBlendMode(value);
      break;
    }
    case F0R_PARAM_COLOR: {
      const auto* c = static_cast<f0r_param_color_t*>(param);
      filter->SetColour({c->r, c->g, c->b});
      break;
    }
    default:
      filter->SetDouble(index, *static_cast<f0r_param_double*>(param));
  }
}

__attribute__((visibility("default"))) void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  auto* filter = static_cast<FilterInstance*>(instance);
  if (!filter || !param) return;
  switch (vorlent_frei0r::GetParamInfo(index).type) {
    case F0R_PARAM_STRING: {
      // Both live as long as the instance: its own path, or a name from the fixed table.
      const char* value = index == vorlent_frei0r::kPicture ? filter->picture().c_str() : filter->blendModeName();
      *static_cast<f0r_param_string*>(param) = const_cast<char*>(value);
      break;
    }
    case F0R_PARAM_COLOR: {
      const auto c = filter->colour();
      *static_cast<f0r_param_color_t*>(param) = {c.r, c.g, c.b};
      break;
    }
    default:
      *static_cast<f0r_param_double*>(param) = filter->GetDouble(index);
  }
}

// The time argument is not used: ffmpeg passes garbage for some frame widths.
__attribute__((visibility("default"))) void f0r_update(f0r_instance_t instance, double, const uint32_t* inframe,
                                                       uint32_t* outframe) {
  if (auto* filter = static_cast<FilterInstance*>(instance)) filter->Update(inframe, outframe);
}

}  // extern "C"
