#ifndef TOVA_PLUGIN_DETAIL_PLATFORM_HPP_
#define TOVA_PLUGIN_DETAIL_PLATFORM_HPP_

// Every construct of the compiler and the binary format that the public
// headers need, and no other header spells one. These are the definitions
// of GCC and Clang for ELF systems; another toolchain gives its own here:
// on Windows, the export macro is __declspec(dllexport) while a library of
// this project builds and __declspec(dllimport) for its users, the hidden
// macro is empty, and the manifest section is a PE section, whose name has
// at most eight characters.

/// Marks a declaration as part of a library's binary interface; the
/// libraries are built with hidden visibility, so nothing else is exported.
#define TOVA_PLUGIN_EXPORT __attribute__((visibility("default")))

/// Keeps a symbol private to the shared object that defines it, so that two
/// plugin libraries never merge their registration state.
#define TOVA_PLUGIN_HIDDEN __attribute__((visibility("hidden")))

/// Lets every translation unit of a library define a function that the
/// library still exports exactly once: the hooks of the registration macros.
#define TOVA_PLUGIN_DETAIL_ONE_DEFINITION __attribute__((weak))

/// The name of the section that holds a library's manifest notes.
#define TOVA_PLUGIN_DETAIL_MANIFEST_SECTION ".note.tova.plugin"

/// Places a constant in the manifest section, kept even though nothing
/// refers to it. Aligned to four bytes on purpose: the compiler would align
/// larger objects further, leaving gaps between the notes.
#define TOVA_PLUGIN_DETAIL_IN_MANIFEST_SECTION                       \
  __attribute__((section(TOVA_PLUGIN_DETAIL_MANIFEST_SECTION), used, \
                 aligned(4)))

#endif
