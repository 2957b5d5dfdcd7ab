#ifndef TOVA_PLUGIN_DETAIL_STATICPLUGINREGISTER_HPP_
#define TOVA_PLUGIN_DETAIL_STATICPLUGINREGISTER_HPP_

// The registration macros of Register.hpp for sources built as a static
// plugin: the plugins go to the static registry, and their manifest notes
// into the program that links them, where ReadManifest and `tova-plugin
// describe` find them. tova_add_plugin(... STATIC ...) includes this header
// ahead of every source; it takes the place of Register.hpp, which then
// adds nothing (so the core's header never names the loader's).
#ifdef TOVA_PLUGIN_REGISTER_HPP_
#error "StaticPluginRegister.hpp must come before tova/plugin/Register.hpp: let tova_add_plugin(... STATIC ...) include it"
#endif
#define TOVA_PLUGIN_REGISTER_HPP_

#include <tova/plugin/RegisterStatic.hpp>
#include <tova/plugin/detail/ManifestNote.hpp>

#define TOVA_PLUGIN_REGISTER(...)           \
  TOVA_PLUGIN_DETAIL_PLUGIN_NOTE(__VA_ARGS__); \
  TOVA_PLUGIN_REGISTER_STATIC(__VA_ARGS__)

#define TOVA_PLUGIN_ALIASES(PluginClass, ...)                \
  TOVA_PLUGIN_DETAIL_ALIASES_NOTE(PluginClass, __VA_ARGS__); \
  TOVA_PLUGIN_ALIASES_STATIC(PluginClass, __VA_ARGS__)

#endif
