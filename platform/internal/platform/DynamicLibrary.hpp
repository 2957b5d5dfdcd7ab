#ifndef TOVA_PLUGIN_PLATFORM_DYNAMICLIBRARY_HPP_
#define TOVA_PLUGIN_PLATFORM_DYNAMICLIBRARY_HPP_

#include <cstdint>
#include <optional>
#include <string>

namespace tova::plugin::platform
{
  /// A library as the system's dynamic loader hands it out: one reference
  /// to it, given back by CloseLibrary. The public interface passes it on
  /// as it is.
  using LibraryHandle = void *;

  /// Whether a library may leave memory when its last reference goes.
  enum class Unloading
  {
    Allowed,
    /// Stays for the rest of the process, whoever closes it.
    Never
  };

  /// Opens the library at `path`, resolving its symbols on first use;
  /// null on failure, with the system's reason in `error` (which may be
  /// empty). A reason that start-up code of the library left pending is
  /// not the open's own, and is dropped.
  LibraryHandle OpenLibrary(const std::string &path, Unloading unloading,
                            std::string &error);

  /// The library loaded already under `path` (or, for a name without a
  /// slash, under that name), without a reference of its own: it serves to
  /// tell libraries apart, never to use one. Null if none is; never loads.
  LibraryHandle LoadedLibrary(const std::string &path);

  /// Keeps the library loaded already under `path` in memory for the rest
  /// of the process, even through its own closes; nothing if none is.
  void PinLibrary(const std::string &path);

  /// The address of the symbol `name` of the library, or null.
  void *SymbolOf(LibraryHandle library, const char *name);

  /// Gives back one reference to a library.
  void CloseLibrary(LibraryHandle library);

  /// The loaded file that holds an address.
  struct LoadedModule
  {
    /// The file name that the dynamic loader knows it by; empty for the
    /// program itself.
    std::string file;
    /// Where the file is loaded: the difference between its addresses in
    /// memory and in the file.
    std::uintptr_t base;
  };

  /// The module that holds the code or data at `address`, if any does.
  std::optional<LoadedModule> ModuleAt(const void *address);

  /// A range of memory that a loaded library occupies, and what it holds.
  struct LoadedSegment
  {
    std::uintptr_t begin;
    std::uintptr_t end;
    bool readable;
    bool executable;
  };

  /// Called for each segment; may run where nothing may be allocated.
  using SegmentVisitor = void (*)(const LoadedSegment &segment, void *context);

  /// Calls `visit` with `context` for each segment of the library that
  /// `library` refers to; for none when the system does not tell them.
  void VisitSegments(LibraryHandle library, SegmentVisitor visit,
                     void *context);

  /// A path that reads the running program's own file, even if the file
  /// has been replaced or removed since the program started.
  std::string ProgramFile();
} // namespace tova::plugin::platform

#endif
