// Stand-in until the image layer lands: no picture can be made yet, so there is nothing to count.
#include "platform/image/Image.h"

namespace plat {

CGImageRef CGImageCreateCopy(CGImageRef image) { return image; }
void CGImageRelease(CGImageRef) {}

}  // namespace plat
