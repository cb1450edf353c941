/*
 * Builds a callback table in which the slots set here can be called: three go to the platform's
 * memory functions and the others to a stub that reports kPluginUnimplemented.
 */
#include "app/HostProcs.h"

#include <initializer_list>

#include "platform/memory/Memory.h"

namespace vorlent {
namespace {

template <class R, class... A>
R UnimplementedSlot(A...) {
  // The stub takes any arguments and ignores them; one instance is made for each slot signature.
  return plat::kPluginUnimplemented;
}

template <class R, class... A>
void Unimplemented(R (*&slot)(A...)) {
  // R and A are deduced from the slot, so the stub matches its signature without a cast.
  slot = &UnimplementedSlot<R, A...>;
}

}  // namespace

plat::HYProcs MakeHostProcs() {
  plat::HYProcs p{};
  p.NewPtr = &plat::NewPtr;
  p.NewPtrClear = &plat::NewPtrClear;
  p.DisposePtr = &plat::DisposePtr;
  // A braced list needs a single element type, so only slots of one shared signature fit here;
  // those with their own are set one by one below.
  for (auto* slot : {&p.ptocstr, &p.ctopstr, &p.pstrcpy, &p.strcpy, &p.strlen, &p.GetLocalizedString,
                     &p.GetAudioFrame, &p.ReleaseAudioFrame, &p.GetMovieInfo, &p.GetClipInfo, &p.SetClipInfo,
                     &p.FillRect, &p.TextBounds, &p.DrawText, &p.GetTitleInfo, &p.ReleaseTitleInfo,
                     &p.GetTransitionInfo, &p.ReleaseTransitionInfo, &p.StringWidth, &p.CGDrawText,
                     &p.CGStringWidth})
    Unimplemented(*slot);
  Unimplemented(p.GetFrame);
  Unimplemented(p.ReleaseFrame);
  Unimplemented(p.Blit);
  Unimplemented(p.MixAudio);
  Unimplemented(p.GetFilterInfo);
  Unimplemented(p.ReleaseFilterInfo);
  return p;
}

}  // namespace vorlent
