#ifndef TOVA_PLUGIN_DETAIL_SHAREDCAST_HPP_
#define TOVA_PLUGIN_DETAIL_SHAREDCAST_HPP_

#include <memory>
#include <utility>

namespace tova::plugin::detail
{
  /// `instance`, which points at a `T`, as a pointer to `T` that shares its
  /// ownership: how the loader and the catalog hand over a typed instance
  /// made through their untyped entries.
  template <class T>
  std::shared_ptr<T> SharedCast(std::shared_ptr<void> &&instance)
  {
#if __cplusplus > 201703L
    // Moved rather than copied: no update of the shared counts.
    T *const address = static_cast<T *>(instance.get());
    return std::shared_ptr<T>(std::move(instance), address);
#else
    return std::static_pointer_cast<T>(instance);
#endif
  }
}

#endif
