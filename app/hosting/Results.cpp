/*
 * Puts result codes into words by using the code as an index into a table. Both public functions
 * look it up through Find, which gives null beyond the table's end, and each then has its own
 * wording for an unknown code.
 */
#include "app/hosting/Results.h"

#include <array>

namespace vorlent {
namespace {

struct ResultName {
  const char* code;
  const char* meaning;  // completes "the effect ..."
};

// An entry's position is its code's number: kPluginFailed stands at 6, kPluginCantGetNeededFrame
// at 7. Inserting or reordering entries would give later codes the wrong words.
constexpr std::array<ResultName, 12> kResults{{
    {"kPluginOK", "succeeded"},
    {"kPluginCancel", "was cancelled"},
    {"kPluginFinished", "stopped early"},
    {"kPluginBadParams", "was given a request it cannot take"},
    {"kPluginOutOfMemory", "ran out of memory"},
    {"kPluginOutOfDiskSpace", "ran out of disk space"},
    {"kPluginFailed", "failed"},
    {"kPluginCantGetNeededFrame", "could not get a clip frame it needed"},
    {"kPluginUnimplemented", "does not do what was asked"},
    {"kPluginTryAgainLater", "was busy"},
    {"kPluginAppIsTooOld", "needs a newer host"},
    {"kPluginAppIsTooNew", "needs an older host"},
}};

const ResultName* Find(plat::HYPluginResult result) { return result < kResults.size() ? &kResults[result] : nullptr; }

}  // namespace

std::string ResultText(plat::HYPluginResult result) {
  const ResultName* r = Find(result);
  // The number is printed in either case, so code 12, one past the table, reads "unknown result
  // (12)".
  return std::string(r ? r->code : "unknown result") + " (" + std::to_string(int(result)) + ")";
}

std::string EffectFailure(plat::HYPluginResult result, const std::string& step) {
  const ResultName* r = Find(result);
  return std::string("the effect ") + (r ? r->meaning : "gave a result this host does not know") + " on " + step +
         " (" + (r ? r->code : "unknown") + ", " + std::to_string(int(result)) + ")";
}

}  // namespace vorlent
