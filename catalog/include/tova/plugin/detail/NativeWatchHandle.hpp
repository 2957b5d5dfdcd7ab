#ifndef TOVA_PLUGIN_DETAIL_NATIVEWATCHHANDLE_HPP_
#define TOVA_PLUGIN_DETAIL_NATIVEWATCHHANDLE_HPP_

/// \file
/// The system's type of what a watching catalog gives an application's loop
/// to wait on (see `Catalog::WatchDescriptor`).

namespace tova::plugin
{
#if defined(_WIN32)
  /// A waitable `HANDLE`.
  using NativeWatchHandle = void *;
#else
  /// A file descriptor, for `poll`, `epoll`, `kqueue` or any loop that
  /// watches descriptors; -1 for none.
  using NativeWatchHandle = int;
#endif
} // namespace tova::plugin

#endif
