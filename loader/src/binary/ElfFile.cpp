// The ELF back end of the binary reader. Its checks are written once for
// the types of a class of ELF files, so that another class is one more set
// of types.
#include "binary/ElfFile.hpp"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tova::plugin::detail::elf
{
  namespace
  {
    using Kind = ManifestErrorKind;

    /// The types of 64-bit ELF files.
    struct Elf64
    {
      static constexpr unsigned char Class = ELFCLASS64;
      using Header = Elf64_Ehdr;
      using Segment = Elf64_Phdr;
      using Section = Elf64_Shdr;
      using NoteHeader = Elf64_Nhdr;
      using Dynamic = Elf64_Dyn;
      using Symbol = Elf64_Sym;

      static unsigned char BindingOf(const Symbol &symbol)
      {
        return ELF64_ST_BIND(symbol.st_info);
      }
    };

    // Only the platform's own kind of library can be loaded, and so only
    // its kind carries a manifest worth reading.
    using NativeClass = Elf64;
    constexpr unsigned char NativeByteOrder =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

    ManifestError CannotRead(const std::string &path)
    {
      return ManifestFailure(Kind::Unreadable, path, "the file cannot be read");
    }

    ManifestError Invalid(const std::string &path, const std::string &what)
    {
      return ManifestFailure(Kind::NotElf, path,
                             "not a valid ELF file: " + what);
    }

    std::uint64_t PaddedTo(std::uint64_t size, std::uint64_t alignment)
    {
      return (size + alignment - 1) / alignment * alignment;
    }

    /// The ELF header of `file`, which holds one whole.
    template <class Types>
    typename Types::Header HeaderOf(const FileReader &file)
    {
      typename Types::Header header;
      std::memcpy(&header, file.Start().data(), sizeof(header));
      return header;
    }

    /// The table of `count` entries at `offset`; none when it lies past the
    /// end of the file or cannot be read.
    template <class Entry>
    std::optional<std::vector<Entry>> ReadTable(const FileReader &file,
                                                std::uint64_t offset,
                                                std::size_t count)
    {
      std::vector<Entry> table(count);
      const std::size_t size = count * sizeof(Entry);
      if (!file.Holds(offset, size) || !file.Read(table.data(), size, offset))
        return std::nullopt;
      return table;
    }

    std::vector<std::string> SplitAtColons(const std::string &text)
    {
      std::vector<std::string> parts;
      for (std::size_t start = 0; start < text.size();)
      {
        const std::size_t colon = std::min(text.find(':', start), text.size());
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
      }
      return parts;
    }

    /// The null-terminated string at `offset` of the string table
    /// `strings`.
    std::string_view NameAt(const std::string &strings, std::uint64_t offset)
    {
      if (offset >= strings.size())
        return {};
      const char *start = strings.data() + offset;
      return {start, strnlen(start, strings.size() - offset)};
    }

    /// Appends the notes of `owner` found in the note section `bytes`,
    /// whose description and next note start at multiples of `alignment`
    /// from the note's start; false when a note runs past the section.
    template <class Types>
    bool CollectNotes(const std::string &bytes, std::uint64_t alignment,
                      const std::string &owner, std::vector<BinaryNote> &notes)
    {
      using NoteHeader = typename Types::NoteHeader;
      std::uint64_t at = 0;
      while (bytes.size() - at >= sizeof(NoteHeader))
      {
        NoteHeader header;
        std::memcpy(&header, bytes.data() + at, sizeof(header));
        const std::uint64_t description =
            PaddedTo(sizeof(header) + header.n_namesz, alignment);
        const std::uint64_t next =
            PaddedTo(description + header.n_descsz, alignment);
        if (next > bytes.size() - at)
          return false;
        const std::string_view name(bytes.data() + at + sizeof(header),
                                    header.n_namesz);
        if (name.size() == owner.size() + 1 && name.back() == '\0' &&
            name.substr(0, owner.size()) == owner)
          notes.push_back(
              {header.n_type, bytes.substr(at + description, header.n_descsz)});
        at += next;
      }
      return at == bytes.size();
    }

    /// An ELF file of the class whose types are `Types`, with its section
    /// headers.
    template <class Types>
    class ElfFile final : public BinaryFile
    {
    public:
      using Section = typename Types::Section;

      /// `file` with its section headers read, or why it cannot be.
      static Opened Open(FileReader file, const std::string &path);

      NotesOrError Notes(const std::string &owner) const override;
      std::optional<DynamicNames> ReadDynamicNames() const override;
      void VisitDynamicSymbols(const SymbolVisitor &visit) const override;

    private:
      ElfFile(FileReader file, const std::string &path,
              std::vector<Section> sections)
        : BinaryFile(std::move(file), path),
          sections(std::move(sections))
      {
      }

      bool Holds(const Section &section) const
      {
        return this->file.Holds(section.sh_offset, section.sh_size);
      }

      std::optional<std::string> Contents(const Section &section) const
      {
        return this->file.Bytes(section.sh_offset, section.sh_size);
      }

      /// The first section of `type`; none without one.
      const Section *FirstOfType(std::uint32_t type) const;

      /// The names that the dynamic entries `entries` give in the string
      /// table `strings`; nothing when one lies outside it.
      std::optional<DynamicNames> NamesOf(const std::string &entries,
                                          const Section &strings) const;

      std::vector<Section> sections;
    };

    template <class Types>
    BinaryFile::Opened ElfFile<Types>::Open(FileReader file,
                                            const std::string &path)
    {
      const typename Types::Header header = HeaderOf<Types>(file);
      if (header.e_shnum != 0 && header.e_shentsize != sizeof(Section))
        return Invalid(path, "unexpected section header size");
      std::vector<Section> sections;
      if (header.e_shnum != 0)
      {
        if (!file.Holds(header.e_shoff, header.e_shnum * sizeof(Section)))
          return Invalid(path,
                         "the section headers lie past the end of the file");
        std::optional<std::vector<Section>> read =
            ReadTable<Section>(file, header.e_shoff, header.e_shnum);
        if (!read)
          return CannotRead(path);
        sections = std::move(*read);
      }
      return std::unique_ptr<BinaryFile>(
          new ElfFile(std::move(file), path, std::move(sections)));
    }

    template <class Types>
    BinaryFile::NotesOrError ElfFile<Types>::Notes(
        const std::string &owner) const
    {
      std::vector<BinaryNote> notes;
      std::uint64_t total = 0;
      for (const Section &section : this->sections)
      {
        if (section.sh_type != SHT_NOTE)
          continue;
        if (!this->Holds(section))
          return Invalid(this->path,
                         "a note section lies past the end of the file");
        total += section.sh_size;
        if (total > NoteSizeLimit)
          return ManifestFailure(Kind::Malformed, this->path,
                                 "malformed manifest: the notes exceed 64 MiB");
        const std::optional<std::string> bytes = this->Contents(section);
        if (!bytes)
          return CannotRead(this->path);
        const std::uint64_t alignment = section.sh_addralign == 8 ? 8 : 4;
        if (!CollectNotes<Types>(*bytes, alignment, owner, notes))
          return ManifestFailure(Kind::Malformed, this->path,
                                 "malformed manifest: a note runs past the "
                                 "end of its section");
      }
      return notes;
    }

    template <class Types>
    auto ElfFile<Types>::FirstOfType(std::uint32_t type) const
        -> const Section *
    {
      // A library has one dynamic section and one dynamic symbol table;
      // further headers that claim to be one are no more than repeats.
      const auto found = std::find_if(
          this->sections.begin(), this->sections.end(),
          [type](const Section &section) { return section.sh_type == type; });
      return found == this->sections.end() ? nullptr : &*found;
    }

    template <class Types>
    std::optional<DynamicNames> ElfFile<Types>::NamesOf(
        const std::string &entries, const Section &strings) const
    {
      using Dynamic = typename Types::Dynamic;
      DynamicNames names;
      std::optional<std::string> runPath, oldRunPath;
      for (std::size_t at = 0; entries.size() - at >= sizeof(Dynamic);
           at += sizeof(Dynamic))
      {
        Dynamic entry;
        std::memcpy(&entry, entries.data() + at, sizeof(entry));
        if (entry.d_tag == DT_NULL)
          break;
        if (entry.d_tag != DT_NEEDED && entry.d_tag != DT_SONAME &&
            entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH)
          continue;
        std::optional<std::string> text = this->file.StringAt(
            strings.sh_offset, strings.sh_size, entry.d_un.d_val);
        if (!text)
          return std::nullopt;
        if (entry.d_tag == DT_NEEDED)
          names.needed.push_back(std::move(*text));
        else if (entry.d_tag == DT_SONAME)
          names.soname = std::move(*text);
        else
          (entry.d_tag == DT_RUNPATH ? runPath : oldRunPath) = std::move(text);
      }
      // The dynamic loader ignores the older form beside the newer.
      names.runPath =
          SplitAtColons(runPath ? *runPath : oldRunPath.value_or(""));
      return names;
    }

    template <class Types>
    std::optional<DynamicNames> ElfFile<Types>::ReadDynamicNames() const
    {
      const Section *dynamic = this->FirstOfType(SHT_DYNAMIC);
      if (!dynamic)
        return DynamicNames{};
      if (dynamic->sh_link >= this->sections.size())
        return std::nullopt;
      const std::optional<std::string> entries = this->Contents(*dynamic);
      if (!entries)
        return std::nullopt;
      return this->NamesOf(*entries, this->sections[dynamic->sh_link]);
    }

    template <class Types>
    void ElfFile<Types>::VisitDynamicSymbols(const SymbolVisitor &visit) const
    {
      using Symbol = typename Types::Symbol;
      const Section *symbols = this->FirstOfType(SHT_DYNSYM);
      if (!symbols || symbols->sh_link >= this->sections.size())
        return;
      const std::optional<std::string> table = this->Contents(*symbols);
      const std::optional<std::string> strings =
          this->Contents(this->sections[symbols->sh_link]);
      if (!table || !strings)
        return;
      for (std::size_t at = 0; table->size() - at >= sizeof(Symbol);
           at += sizeof(Symbol))
      {
        Symbol symbol;
        std::memcpy(&symbol, table->data() + at, sizeof(symbol));
        if (!visit({NameAt(*strings, symbol.st_name),
                    Types::BindingOf(symbol) == STB_GNU_UNIQUE,
                    symbol.st_shndx != SHN_UNDEF}))
          return;
      }
    }

    /// Whether the file, of the class of `Types`, places a segment that
    /// the platform maps on loading past its end, or its program headers.
    template <class Types>
    bool SegmentsCutShort(const FileReader &file)
    {
      using Segment = typename Types::Segment;
      const typename Types::Header header = HeaderOf<Types>(file);
      if (header.e_phentsize != sizeof(Segment))
        return false;
      const std::optional<std::vector<Segment>> segments =
          ReadTable<Segment>(file, header.e_phoff, header.e_phnum);
      if (!segments)
        return true;
      return std::any_of(
          segments->begin(), segments->end(), [&](const Segment &segment) {
            return (segment.p_type == PT_LOAD ||
                    segment.p_type == PT_DYNAMIC) &&
                   !file.Holds(segment.p_offset, segment.p_filesz);
          });
    }

    /// Whether the file, of the class of `Types`, places its program or
    /// section headers, a segment or a section with contents past its end.
    template <class Types>
    bool PartsPastTheEnd(const FileReader &file)
    {
      using Segment = typename Types::Segment;
      using Section = typename Types::Section;
      const typename Types::Header header = HeaderOf<Types>(file);
      if ((header.e_phnum != 0 && header.e_phentsize != sizeof(Segment)) ||
          (header.e_shnum != 0 && header.e_shentsize != sizeof(Section)))
        return false;
      if (!file.Holds(header.e_phoff, header.e_phnum * sizeof(Segment)) ||
          !file.Holds(header.e_shoff, header.e_shnum * sizeof(Section)))
        return true;
      for (const Segment &segment :
           ReadTable<Segment>(file, header.e_phoff, header.e_phnum)
               .value_or(std::vector<Segment>()))
        if (!file.Holds(segment.p_offset, segment.p_filesz))
          return true;
      for (const Section &section :
           ReadTable<Section>(file, header.e_shoff, header.e_shnum)
               .value_or(std::vector<Section>()))
        if (section.sh_type != SHT_NOBITS &&
            !file.Holds(section.sh_offset, section.sh_size))
          return true;
      return false;
    }

    /// Whether `start`, the first bytes of a file, can begin a library
    /// still being written: a part of the ELF magic, or zeros.
    bool CanBeginLibrary(std::string_view start)
    {
      const std::string_view begun = start.substr(0, SELFMAG);
      return begun == std::string_view(ELFMAG, begun.size()) ||
             std::all_of(begun.begin(), begun.end(),
                         [](char byte) { return byte == 0; });
    }

    unsigned char ClassOf(const FileReader &file)
    {
      return static_cast<unsigned char>(file.Start()[EI_CLASS]);
    }
  }

  bool Recognises(const FileReader &file)
  {
    return file.Start().substr(0, SELFMAG) == std::string_view(ELFMAG, SELFMAG);
  }

  BinaryFile::Opened Open(FileReader file, const std::string &path)
  {
    if (file.Size() < sizeof(NativeClass::Header))
      return Invalid(path, "it is cut short");
    if (ClassOf(file) != NativeClass::Class ||
        static_cast<unsigned char>(file.Start()[EI_DATA]) != NativeByteOrder)
      return ManifestFailure(Kind::UnsupportedElf, path,
                             "an ELF file of another class or byte order "
                             "than this platform's");
    return ElfFile<NativeClass>::Open(std::move(file), path);
  }

  bool IsTruncated(const FileReader &file)
  {
    return file.Start().size() >= sizeof(NativeClass::Header) &&
           ClassOf(file) == NativeClass::Class &&
           SegmentsCutShort<NativeClass>(file);
  }

  bool MayStillBeWritten(const FileReader &file)
  {
    const std::string_view start = file.Start();
    if (!CanBeginLibrary(start))
      return false;
    if (start.size() < sizeof(NativeClass::Header) || !Recognises(file))
      return true;
    return ClassOf(file) == NativeClass::Class &&
           PartsPastTheEnd<NativeClass>(file);
  }
}
