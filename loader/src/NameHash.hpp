#ifndef TOVA_PLUGIN_LOADER_SRC_NAMEHASH_HPP_
#define TOVA_PLUGIN_LOADER_SRC_NAMEHASH_HPP_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tova::plugin
{
  /// \brief A hash of the loader's names, which are short: eight bytes at a
  /// time, each step mixed by a multiplication, so that the low bits that a
  /// power-of-two table takes depend on every byte.
  ///
  /// Cheaper than the standard library's for names of one to three words,
  /// which every instantiation hashes. Not meant to withstand names chosen
  /// to collide: a library's names are its own code's.
  struct NameHash
  {
    std::size_t operator()(std::string_view name) const noexcept
    {
      std::uint64_t hash = 0x9e3779b97f4a7c15u ^ name.size();
      const char *bytes = name.data();
      std::size_t left = name.size();
      for (; left >= 8; left -= 8, bytes += 8)
      {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        hash = Mix(hash ^ word);
      }
      std::uint64_t tail = 0;
      for (std::size_t i = 0; i < left; ++i)
        tail |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
      return static_cast<std::size_t>(Mix(hash ^ tail));
    }

  private:
    static std::uint64_t Mix(std::uint64_t value) noexcept
    {
      value *= 0xbf58476d1ce4e5b9u;
      return value ^ (value >> 31);
    }
  };
}

#endif
