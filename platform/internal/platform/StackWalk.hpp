#ifndef TOVA_PLUGIN_PLATFORM_STACKWALK_HPP_
#define TOVA_PLUGIN_PLATFORM_STACKWALK_HPP_

#include <cstdint>

namespace tova::plugin::platform
{
  /// Called for each frame with an address within the call that the frame
  /// returns to; true to walk on, false to stop.
  using FrameVisitor = bool (*)(std::uintptr_t callAddress, void *context);

  /// Walks the calling thread's stack from the innermost frame outwards,
  /// calling `visit` with `context` for each frame. Allocates nothing, so
  /// that it serves while a thread ends.
  void WalkStack(FrameVisitor visit, void *context);
} // namespace tova::plugin::platform

#endif
