#include "app/output/CarryOver.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>

namespace vorlent {

void CopyTags(AVDictionary** to, const AVDictionary* from) {
  av_dict_copy(to, from, 0);
  // A null value deletes the entry, including one that `to` held before the copy.
  av_dict_set(to, "encoder", nullptr, 0);  // ours is another
}

void CarryChapters(AVFormatContext* muxer, const AVFormatContext* source, double from, double to,
                   const std::string& indexTag) {
  for (unsigned i = 0; i < source->nb_chapters; ++i) {
    const AVChapter* in = source->chapters[i];
    const double start = double(in->start) * av_q2d(in->time_base), end = double(in->end) * av_q2d(in->time_base);
    if (end <= from || start >= to) continue;
    auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!out || av_dynarray_add_nofree(&muxer->chapters, reinterpret_cast<int*>(&muxer->nb_chapters), out) < 0) {
      av_free(out);
      throw std::bad_alloc();
    }
    out->id = in->id;
    out->time_base = AVRational{1, 1000};
    out->start = std::llround((std::max(start, from) - from) * 1000);
    out->end = std::llround((std::min(end, to) - from) * 1000);
    av_dict_copy(&out->metadata, in->metadata, 0);
    if (!indexTag.empty())
      av_dict_set(&out->metadata, indexTag.c_str(), (std::to_string(i) + " " + std::to_string(in->id)).c_str(), 0);
  }
}

std::vector<SubtitleStream> AddSubtitleStreams(AVFormatContext* muxer, const AVFormatContext* source,
                                               std::vector<std::string>& notes) {
  std::vector<SubtitleStream> streams;
  std::map<std::string, int> leftOut;  // subtitle tracks by codec, said once for all of them
  for (unsigned i = 0; i < source->nb_streams; ++i) {
    const AVStream* in = source->streams[i];
    if (in->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    const AVOutputFormat* f = muxer->oformat;
    const AVCodecID id = in->codecpar->codec_id;
    // MP4 and MOV answer yes for any codec they have a tag for, but hold only their own text.
    const bool movFamily = f->codec_tag && av_codec_get_tag(f->codec_tag, AV_CODEC_ID_MOV_TEXT);
    // Only a clear yes (1) counts. A muxer that cannot tell answers with a negative number, and
    // the track is left out.
    if (avformat_query_codec(f, id, FF_COMPLIANCE_NORMAL) != 1 || (movFamily && id != AV_CODEC_ID_MOV_TEXT)) {
      ++leftOut[avcodec_get_name(in->codecpar->codec_id)];
      continue;
    }
    AVStream* out = avformat_new_stream(muxer, nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) throw std::bad_alloc();
    // The tag belongs to the source container. Zero lets the muxer pick its own.
    out->codecpar->codec_tag = 0;
    // This is only a wish: writing the header may change the time base, which is why
    // WriteSubtitlePackets reads it afresh for each packet.
    out->time_base = in->time_base;
    out->disposition = in->disposition;
    CopyTags(&out->metadata, in->metadata);
    streams.emplace_back(out, in);
  }
  for (const auto& [codec, count] : leftOut)
    notes.push_back("its " + (count > 1 ? std::to_string(count) + " " : std::string()) + codec + " subtitle " +
                    (count > 1 ? "tracks" : "track") + " cannot go into a " + muxer->oformat->name + " file and " +
                    (count > 1 ? "were" : "was") + " left out; a .mkv takes them");
  return streams;
}

void WriteSubtitlePackets(const std::vector<SubtitleStream>& streams, const std::vector<av::Packet>& packets,
                          double start, double end, AVPacket* scratch, const std::function<void(AVPacket*)>& write) {
  for (const auto& [out, in] : streams) {
    // The limits are turned into the source stream's ticks. At 1/1000, a start of 2.5 s is 2500,
    // and a packet at 3000 goes out at 500.
    const int64_t from = std::llround(start / av_q2d(in->time_base));
    const int64_t to = std::llround(end / av_q2d(in->time_base));
    for (const av::Packet& p : packets) {
      const int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      if (p->stream_index != in->index || t == AV_NOPTS_VALUE || t < from || t >= to) continue;
      // The reference overwrites scratch without releasing what it held, so `write` has to leave
      // it empty for the next round.
      if (av_packet_ref(scratch, p.get()) < 0) throw std::bad_alloc();
      scratch->pts = t - from;
      // Subtracting from the "no value" mark would make it look like a real time.
      scratch->dts = scratch->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : scratch->dts - from;
      scratch->pos = -1;
      av_packet_rescale_ts(scratch, in->time_base, out->time_base);
      scratch->stream_index = out->index;
      write(scratch);
    }
  }
}

}  // namespace vorlent
