// A catalog that watches its search paths: the descriptor for the
// application's loop, the taking in of settled changes, and the thread for
// applications without a loop.
#include <cxxabi.h>

#include <algorithm>
#include <typeinfo>

#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/Info.hpp>
#include <tova/plugin/detail/LiveSlotOf.hpp>

#include <detail/WriteMessage.hpp>

#include "CatalogImplementation.hpp"
#include "scanning/UnfinishedLibrary.hpp"

namespace tova::plugin
{
  namespace
  {
    void WriteNotices(const std::vector<detail::WatchNotice> &notices)
    {
      using Kind = detail::WatchNotice::Kind;
      for (const detail::WatchNotice &notice : notices)
        switch (notice.kind)
        {
        case Kind::Overflow:
          detail::WriteMessage<MessageKind::CatalogWatchOverflow>();
          break;
        case Kind::DirectoryGone:
          detail::WriteMessage<MessageKind::CatalogSearchPathGone>(notice.path);
          break;
        case Kind::DirectoryAppeared:
          detail::WriteMessage<MessageKind::CatalogSearchPathAppeared>(
              notice.path);
          break;
        case Kind::CannotWatch:
          detail::WriteMessage<MessageKind::CatalogDirectoryUnwatched>(
              notice.path, notice.reason);
          break;
        }
    }

    /// Reports a library whose signature file changed as replaced, where
    /// the scan did not already: the signature is part of its version.
    void AddSignatureChanges(const std::set<std::string> &libraries,
                             const CatalogContents &contents,
                             CatalogChanges &changes)
    {
      for (const std::string &library : libraries)
      {
        const auto reported = [&library](const std::vector<std::string> &in) {
          return std::find(in.begin(), in.end(), library) != in.end();
        };
        // A signature still being written left the library as it was.
        if (contents.files.count(library) != 0 && !reported(changes.added) &&
            !reported(changes.replaced) &&
            !detail::SignatureMayStillBeWritten(library))
          changes.replaced.push_back(library);
      }
      std::sort(changes.replaced.begin(), changes.replaced.end());
    }

    /// The type and text of the exception being handled.
    std::string DescribeCurrentException()
    {
      const std::type_info *type = abi::__cxa_current_exception_type();
      return (type ? DemangleSymbol(type->name()) : std::string("unknown")) +
             ": " + detail::TextOfCurrentException();
    }

    bool AnyLibraryChanged(const CatalogChanges &changes)
    {
      return !changes.added.empty() || !changes.removed.empty() ||
             !changes.replaced.empty();
    }
  }

  std::shared_ptr<detail::DirectoryWatcher> Catalog::Implementation::Watcher()
      const
  {
    std::lock_guard<std::mutex> lock(this->mutex);
    return this->watcher;
  }

  void Catalog::Implementation::WatchToo(
      const std::vector<std::string> &directories)
  {
    if (const auto watching = this->Watcher())
      WriteNotices(watching->Watch(directories, this->options.recursive));
  }

  bool Catalog::StartWatching()
  {
    const detail::MessageScope messages("tova::plugin::Catalog::StartWatching");
    Implementation &data = *this->dataPtr;
    auto watcher =
        std::make_shared<detail::DirectoryWatcher>(data.options.settleTime);
    if (const std::optional<std::string> failure = watcher->Open())
    {
      detail::WriteMessage<MessageKind::CatalogWatchUnavailable>(*failure);
      return false;
    }
    std::vector<std::string> searchPaths;
    {
      std::lock_guard<std::mutex> lock(data.mutex);
      if (data.watcher)
        return true;
      data.watcher = watcher;
      // A search path added from now on is watched by `AddSearchPath`.
      searchPaths = data.searchPaths;
    }
    WriteNotices(watcher->Watch(searchPaths, data.options.recursive));
    return true;
  }

  NativeWatchHandle Catalog::WatchDescriptor() const
  {
    const auto watcher = this->dataPtr->Watcher();
    return watcher ? watcher->Descriptor() : platform::NoWaitHandle;
  }

  CatalogChanges Catalog::TakeChanges()
  {
    const detail::MessageScope messages("tova::plugin::Catalog::TakeChanges");
    Implementation &data = *this->dataPtr;
    const auto watcher = data.Watcher();
    if (!watcher)
      return {};
    detail::WatchedChanges seen;
    CatalogChanges changes;
    {
      std::lock_guard<std::mutex> taking(data.takeMutex);
      seen = watcher->Take();
      if (seen.scan)
      {
        changes = data.Rescan({std::move(seen.unsettled), true});
        // Without keys, no signature file counts.
        if (data.Trust().signaturesRequired)
          AddSignatureChanges(seen.signaturesChanged, *data.Contents(),
                              changes);
      }
    }
    WriteNotices(seen.notices);
    // Plugin code runs here: after the lock that takes changes in once.
    if (seen.scan)
      data.MoveLiveHandles();
    return changes;
  }

  bool Catalog::WatchInThread(
      std::function<void(const CatalogChanges &)> onChanges)
  {
    const detail::MessageScope messages("tova::plugin::Catalog::WatchInThread");
    if (!this->StartWatching())
      return false;
    Implementation &data = *this->dataPtr;
    {
      // The function replaced goes after the lock, with `onChanges`.
      std::lock_guard<std::mutex> lock(data.mutex);
      std::swap(data.onChanges, onChanges);
    }
    const auto failure = data.watchThread.Start(
        [this] { return this->WatchDescriptor(); },
        [this, &data] {
          const CatalogChanges changes = this->TakeChanges();
          if (!AnyLibraryChanged(changes))
            return;
          std::function<void(const CatalogChanges &)> onChanges;
          {
            std::lock_guard<std::mutex> lock(data.mutex);
            onChanges = data.onChanges;
          }
          if (!onChanges)
            return;
          // The thread must go on watching, whatever the function does.
          try
          {
            onChanges(changes);
          }
          catch (const abi::__forced_unwind &)
          {
            throw;
          }
          catch (...)
          {
            const detail::MessageScope messages(
                "tova::plugin::Catalog::WatchInThread");
            detail::WriteMessage<MessageKind::CatalogWatchFunctionThrew>(
                DescribeCurrentException());
          }
        });
    if (failure)
      detail::WriteMessage<MessageKind::CatalogWatchUnavailable>(*failure);
    return !failure;
  }

  void Catalog::StopWatching()
  {
    Implementation &data = *this->dataPtr;
    data.watchThread.Stop();
    // Both go after the lock: the function is the application's.
    std::shared_ptr<detail::DirectoryWatcher> watcher;
    std::function<void(const CatalogChanges &)> onChanges;
    std::lock_guard<std::mutex> lock(data.mutex);
    watcher = std::move(data.watcher);
    onChanges = std::move(data.onChanges);
  }
}
