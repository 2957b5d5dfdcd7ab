// The program's static plugins in a catalog: the records of the static
// registry, with the interface versions that the manifest notes in the
// program's own file record.
#include <filesystem>
#include <system_error>

#include "loading/Loading.hpp"
#include "platform/DynamicLibrary.hpp"
#include "scanning/Scanning.hpp"

namespace tova::plugin
{
  namespace
  {
    std::string ProgramPath()
    {
      std::error_code error;
      const std::string file = platform::ProgramFile();
      const std::filesystem::path path =
          std::filesystem::read_symlink(file, error);
      return error ? file : path.string();
    }

    const ManifestPlugin *NotedPlugin(const Manifest &program,
                                      const std::string &name)
    {
      for (const ManifestPlugin &plugin : program.plugins)
        if (plugin.name == name)
          return &plugin;
      return nullptr;
    }

    /// Takes the versions and metadata of the program's notes for each
    /// plugin whose notes name the same interfaces as its record.
    void AddNotes(const Manifest &program, Manifest &manifest)
    {
      manifest.metadata = program.metadata;
      for (ManifestPlugin &plugin : manifest.plugins)
      {
        const ManifestPlugin *noted = NotedPlugin(program, plugin.name);
        if (noted && NamesInManifest(Manifest{{}, {*noted}}) ==
                         NamesInManifest(Manifest{{}, {plugin}}))
          plugin = *noted;
      }
    }
  }

  CatalogLibraryPtr StaticPluginsOfProgram()
  {
    // A loader that loads nothing reaches the static plugins alone.
    auto loader = std::make_shared<Loader>();
    const Loader::NameSet names = loader->AllPlugins();
    if (names.empty())
      return nullptr;
    Manifest manifest = ManifestOf(NamesOfLoadedPlugins(
        *loader, Loader::PluginNameSet(names.begin(), names.end())));
    // Read through a path that finds the program's file even if it has
    // been replaced or removed since the program started.
    const auto read = ReadManifest(platform::ProgramFile());
    if (const auto *program = std::get_if<Manifest>(&read))
      AddNotes(*program, manifest);

    auto library = std::make_shared<CatalogLibrary>();
    library->path = ProgramPath();
    library->manifest = std::make_shared<const Manifest>(std::move(manifest));
    library->loader = loader;
    library->ready = loader.get();
    library->staticPlugins = true;
    return library;
  }
}
