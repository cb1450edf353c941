#include "mlt/Properties.h"

namespace vorlent_mlt {

Property PropertyOf(int param) {
  const vorlent_filter::ParamInfo& p = vorlent_filter::GetParamInfo(param);
  if (param == vorlent_filter::kPicture) return {"resource", 1, p.unit};
  if (param == vorlent_filter::kRotation) return {p.name, -360, "degrees clockwise"};
  return {p.name, 1, p.unit};
}

}  // namespace vorlent_mlt
