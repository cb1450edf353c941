// An output that carries the clip's own coded frames where the effect left them as they were,
// and encodes only the frames it changed, in the clip's codec with the clip's parameters, so
// that both kinds of frame make one stream that decoders take as it is.
#pragma once

#include <set>
#include <stdexcept>
#include <string>

#include "app/av/Av.h"
#include "app/output/OutputOptions.h"

namespace vorlent {

// Why the output cannot carry the clip's coded frames; the output is then encoded whole.
class CodedCopyRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Codecs whose every frame stands alone, so that a copied frame needs nothing around it.
bool IntraOnly(AVCodecID id);
// Codecs whose frames depend on each other, copied in stretches that start on a frame that
// decodes on its own, with the stretches a range touches encoded anew in the clip's codec.
bool CopiedInStretches(AVCodecID id);
// Whether the clip's parameter sets are repeated in the first copied frame after frames encoded
// anew: where the encoder cannot give its own ids apart from the clip's (libx265; libx264 can).
bool RepeatsParameterSets(AVCodecID id);

// The encoder for the clip's codec (--codec, when given, must be it), where the container holds
// that codec; throws CodedCopyRefused otherwise.
const AVCodec* CopyEncoder(const OutputOptions& options, const AVOutputFormat* format);
// Sets what the encoder must share with the clip beyond what every output takes from it: the
// pixel format, the profile and level, the bit rate of a profile that fixes it. Parameter sets
// of its own take ids that none of `idsInUse` (the clip's) has, so that both stay valid.
void MatchClip(AVCodecContext* encoder, const AVCodecParameters& clip, const std::set<int>& idsInUse);
// The first way the opened encoder's stream differs from the clip's, in words; empty when they agree.
std::string Mismatch(const AVCodecParameters& clip, const AVCodecContext& encoder);

}  // namespace vorlent
