// References to windows and controls of the windowing toolbox; opaque to their users.
#pragma once

namespace plat {

struct OpaqueWindowPtr;
using WindowPtr = OpaqueWindowPtr*;
using WindowRef = WindowPtr;

struct OpaqueControlRef;
using ControlRef = OpaqueControlRef*;

}  // namespace plat
