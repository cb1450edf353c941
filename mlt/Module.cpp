// The module MLT loads from its module folder: registers the vorlent filter and its metadata,
// which MLT keeps in its data folder (MLT_DATA), in vorlent/.
#include <framework/mlt.h>

#include <string>

#include "filter/FilterInstance.h"
#include "mlt/Service.h"

namespace {

void ReportToMltLog(const char* message) { mlt_log_error(nullptr, "[filter vorlent] %s\n", message); }

mlt_filter Init(mlt_profile /*profile*/, mlt_service_type /*type*/, const char* /*id*/, char* argument) {
  return vorlent_mlt::NewFilter(argument);
}

mlt_properties Metadata(mlt_service_type /*type*/, const char* /*id*/, void* file) {
  const char* data = mlt_environment("MLT_DATA");
  const std::string path = std::string(data ? data : "") + "/vorlent/" + static_cast<const char*>(file);
  return mlt_properties_parse_yaml(path.c_str());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void mlt_register(mlt_repository repository) {
  vorlent_filter::SetReportSink(ReportToMltLog);
  MLT_REGISTER(mlt_service_filter_type, vorlent_filter::kFilterName, Init);
  MLT_REGISTER_METADATA(mlt_service_filter_type, vorlent_filter::kFilterName, Metadata,
                        const_cast<char*>("filter_vorlent.yml"));
}
