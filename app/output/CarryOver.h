// What passes on from the clip to the output beside its pictures and sound, as a user of an
// editor expects it kept: the clip's tags, its chapters and its subtitle streams, cut to the
// part of the clip that is written and moved to start at 0.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/av/Av.h"

namespace vorlent {

// The tags, without the clip's "encoder": ours is another.
void CopyTags(AVDictionary** to, const AVDictionary* from);
// The clip's chapters that lie between start and end (seconds on its clock), into the muxer;
// each with `indexTag` "INDEX ID" where it is given.
void CarryChapters(AVFormatContext* muxer, const AVFormatContext* source, double start, double end,
                   const std::string& indexTag = "");

// A subtitle stream of the output and the clip's stream it carries.
using SubtitleStream = std::pair<AVStream*, const AVStream*>;
// New streams of the muxer for the clip's subtitle streams it can hold; a note for each it cannot.
std::vector<SubtitleStream> AddSubtitleStreams(AVFormatContext* muxer, const AVFormatContext* source,
                                               std::vector<std::string>& notes);
// The clip's subtitle packets between start and end, timed from start on their streams' clocks,
// each handed to write in `scratch`.
void WriteSubtitlePackets(const std::vector<SubtitleStream>& streams, const std::vector<av::Packet>& packets,
                          double start, double end, AVPacket* scratch, const std::function<void(AVPacket*)>& write);

}  // namespace vorlent
