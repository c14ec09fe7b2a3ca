/*
 * Reads the protocol definitions file into the layer-2 table, proposes definitions for targets
 * whose layer-2 block has no name, and takes in the protocol listing of a configuration file's
 * header. LoadProtocolDefinitions resets both tables and feeds each data line to ParseDefinition,
 * which checks it against the table as it grows, so a line may use an earlier definition of the
 * same file as its base. WriteAddendum and DefineUndefinedProtocols both walk the targets whose
 * layer2 pointer is null: the first only writes text lines, the second appends to
 * Layer2Definitions and sets the pointers. AdoptListedProtocols parses header comment lines with
 * ParseListedDefinition and appends nothing until every listed definition has been checked.
 */
#include "config/definitions_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#include "config/atomic_file.h"
#include "config/file_lines.h"
#include "config/integer_text.h"
#include "config/messages.h"
#include "config/protocol_tables.h"
#include "config/text.h"

namespace kaldex {

namespace {

// The five numeric fields of a layer-2 definition that a definitions line may set with
// "key=value".
enum class Key { kBlocksize, kAddrA, kAddrB, kModulo, kWindowsize };

struct KeyName {
    std::string_view name;
    Key key;
};

// A token is matched to the first entry whose name it starts with; no name here is a prefix of
// another, so the order does not change which key is found.
constexpr KeyName kX75Keys[] = {
    {"blocksize", Key::kBlocksize}, {"addr_a", Key::kAddrA},          {"addr_b", Key::kAddrB},
    {"modulo", Key::kModulo},       {"windowsize", Key::kWindowsize},
};

// Types with a null key list and a count of 0 take no key tokens: any third token of their line
// finds no key and is a read error.
struct BaseType {
    std::string_view name;
    const KeyName* keys;
    std::size_t keyCount;
};

// In the order of matching; hdlc and ppp take no keys.
constexpr BaseType kBaseTypes[] = {
    {"x75", kX75Keys, std::size(kX75Keys)},
    {"hdlc", nullptr, 0},
    {"ppp", nullptr, 0},
};

// ASCII letters only; other bytes are kept as they are.
std::string LowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The bounds each key's value must keep, e.g. modulo 16 or windowsize 0 is refused.
bool InRange(Key key, long long value) {
    switch (key) {
    case Key::kBlocksize: return value >= 0 && value <= 65535;
    case Key::kAddrA:
    case Key::kAddrB: return value >= 1 && value <= 255;
    case Key::kModulo: return value == 8 || value == 128;
    case Key::kWindowsize: return value >= 1 && value <= 127;
    }
    return false;
}

// The casts cannot cut a value, since ParseDefinition has run InRange on it before.
void Set(Layer2Protocol& definition, Key key, long long value) {
    switch (key) {
    case Key::kBlocksize: definition.blocksize = static_cast<std::uint16_t>(value); break;
    case Key::kAddrA: definition.addr_a = static_cast<std::uint8_t>(value); break;
    case Key::kAddrB: definition.addr_b = static_cast<std::uint8_t>(value); break;
    case Key::kModulo: definition.modulo = static_cast<std::uint8_t>(value); break;
    case Key::kWindowsize: definition.windowsize = static_cast<std::uint8_t>(value); break;
    }
}

// Table checks of the first token, shared by both layers.
template <class Table>
bool NameAccepted(const Table& table, std::string_view name) {
    // The table must have room, and the name must not be taken yet, so a name given twice in the
    // file is a read error at its first token.
    return table.Count() < kMaxProtocolDefinitions && table.FindByName(name) == nullptr;
}

// Parses one definition line; appends to Layer2Table on success.
DefinitionsLoadResult ParseDefinition(std::string_view line, const std::vector<Token>& tokens, int lineNumber) {
    // A read error points at the column of the token that failed.
    const auto readError = [lineNumber](int column) {
        return DefinitionsLoadResult{DefinitionsStatus::kReadError, lineNumber, column};
    };
    // An inconsistency names only the line; its column is 0.
    const DefinitionsLoadResult inconsistent{DefinitionsStatus::kInconsistent, lineNumber, 0};

    const Token& first = tokens[0];
    // The name needs at least one character after "2:" or "3:", so "2:" alone is a read error.
    if (first.text.size() < 3 || (!first.text.starts_with("2:") && !first.text.starts_with("3:"))) {
        return readError(first.column);
    }
    const bool layer2 = first.text[0] == '2';
    // The name is lower-cased and cut to kProtocolNameWidth, so names that differ only in case or
    // beyond that width count as the same name.
    const std::string name = LowerCase(first.text.substr(2)).substr(0, kProtocolNameWidth);
    const bool accepted = layer2 ? NameAccepted(Layer2Definitions(), name) : NameAccepted(Layer3Definitions(), name);
    if (!accepted) return readError(first.column);

    // A line with only a name reports its missing base one column past its end.
    if (tokens.size() < 2) return readError(EndColumn(line));
    const Token& baseToken = tokens[1];
    // "base=" followed by 1 to 11 characters.
    if (baseToken.text.size() < 6 || baseToken.text.size() > 16 || !baseToken.text.starts_with("base=")) {
        return readError(baseToken.column);
    }
    // The file defines no layer-3 protocols.
    if (!layer2) return inconsistent;

    // The key set comes from the first type the value begins with, so "base=x75_1" takes the x75
    // keys.
    const std::string baseValue = LowerCase(baseToken.text.substr(5));
    const auto type = std::find_if(std::begin(kBaseTypes), std::end(kBaseTypes),
                                   [&](const BaseType& t) { return baseValue.starts_with(t.name); });
    if (type == std::end(kBaseTypes)) return readError(baseToken.column);
    // The template may be an earlier definition of the same file.
    const Layer2Protocol* base = Layer2Definitions().FindByName(baseValue);
    // The base must be a full table name, built-in or defined on an earlier line; "base=x75_2"
    // fails unless x75_2 is already in the table.
    if (base == nullptr) return readError(baseToken.column);

    // Every field, the base type included, comes from the template; only the name and the keys
    // given below replace it.
    Layer2Protocol definition = *base;
    CopyText(definition.name, name);

    // Keys may come in any order and more than once; the last value given wins.
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        const KeyName* keys = type->keys;
        const KeyName* key =
            std::find_if(keys, keys + type->keyCount, [&](const KeyName& k) { return token.text.starts_with(k.name); });
        const auto equals = token.text.find('=');
        long long value = 0;
        if (key == keys + type->keyCount || equals == std::string_view::npos ||
            !ParseWholeInteger(token.text.substr(equals + 1), value) || !InRange(key->key, value)) {
            return readError(token.column);
        }
        Set(definition, key->key, value);
    }

    // Checked after all keys, so their order does not matter: with modulo 8, windowsize 7 passes
    // and 8 is inconsistent. A block that another definition of the same base already has is
    // inconsistent too, so each block has one name.
    if (definition.windowsize >= definition.modulo ||
        Layer2Definitions().FindByBaseAndBlock(definition.base, definition.Block()) != nullptr) {
        return inconsistent;
    }
    Layer2Definitions().Add(definition);
    // The default result is kLoaded.
    return {};
}

}  // namespace

// Joins with a single "/" and no other change to either part.
std::string FirmwareFilePath(std::string_view directory, std::string_view fileName) {
    std::string path(directory);
    path += '/';
    path += fileName;
    return path;
}

DefinitionsLoadResult LoadProtocolDefinitions(const std::string& path) {
    // Reset first, so after a failed load the table holds the built-ins plus every line accepted
    // before the faulty one.
    ResetProtocolTables();
    // Without a file the built-ins are all there is; one that cannot be read
    // (or is no regular file) is a read error.
    int openError = 0;
    FileHandle file = OpenRegularFile(path, kMaxTextFileSize, openError);
    if (!file) {
        // A missing file, or a missing directory on its path, leaves only the built-ins and is no
        // error.
        if (openError == ENOENT || openError == ENOTDIR) return {};
        return {DefinitionsStatus::kReadError, 1, 1};
    }

    LineReader reader(file.get());
    std::string line;
    while (reader.Next(line)) {
        const std::vector<Token> tokens = Tokenize(line);
        if (!IsDataLine(tokens)) continue;
        // Count() numbers every line read, comment and empty lines included, so the reported line
        // matches the file.
        const DefinitionsLoadResult result = ParseDefinition(line, tokens, reader.Count());
        if (result.status != DefinitionsStatus::kLoaded) return result;
    }
    // A failed read is not the end of the file: half a table must not pass.
    if (reader.Failed()) return {DefinitionsStatus::kReadError, reader.Count() + 1, 1};
    return {};
}

// 40010 takes line and column, 40011 the line alone.
std::string DefinitionsErrorMessage(const DefinitionsLoadResult& result) {
    switch (result.status) {
    case DefinitionsStatus::kLoaded: return {};
    case DefinitionsStatus::kReadError:
        return FormatMessage(MessageId::DefinitionsReadError,
                             {static_cast<long long>(result.line), static_cast<long long>(result.column)});
    case DefinitionsStatus::kInconsistent:
        return FormatMessage(MessageId::DefinitionsInconsistent, {static_cast<long long>(result.line)});
    }
    return {};
}

// undefinedProtocols is set for every target without a definition, even one whose block cannot
// become an addendum line.
AddendumResult WriteAddendum(const TargetList& targets, const std::string& path) {
    AddendumResult result;
    std::vector<Layer2Params> written;
    std::string content;
    for (const ConnectionTarget* target : targets) {
        if (target->layer2 != nullptr) continue;
        result.undefinedProtocols = true;

        const Layer2Params& block = target->layer2Params;
        // Only x75 blocks whose modulo is 8 or 128 and whose window lies between 1 and modulo - 1
        // can be written, the same bounds a definitions line must keep.
        const bool writable = target->layer2Type == kLayer2BaseX75 && (block.modulo == 8 || block.modulo == 128) &&
                              block.windowsize > 0 && block.windowsize < block.modulo;
        // Blocks are compared as whole Layer2Params, so targets sharing one block give one line.
        if (!writable || std::find(written.begin(), written.end(), block) != written.end()) continue;
        written.push_back(block);

        char text[160];
        // n is the number of lines written so far: the first distinct block becomes x75_1, the
        // second x75_2.
        std::snprintf(text, sizeof text, "2:x75_%d base=x75 blocksize=%u addr_a=%u addr_b=%u modulo=%u windowsize=%u\n",
                      static_cast<int>(written.size()), unsigned{block.blocksize}, unsigned{block.addr_a},
                      unsigned{block.addr_b}, unsigned{block.modulo}, unsigned{block.windowsize});
        content += text;
    }
    // With no writable block no file is written, even if some target was undefined; linesWritten
    // stays 0 when the write fails.
    if (!written.empty()) {
        result.error = WriteFileAtomically(path, content);
        if (result.error == 0) result.linesWritten = static_cast<int>(written.size());
    }
    return result;
}

namespace {

// The base names the header's listing gives with their five values.
const char* ListedBaseName(std::int32_t base) {
    // Other bases give null, and DefineUndefinedProtocols leaves their targets without a
    // definition.
    return base == kLayer2BaseX75 ? "x75" : base == kLayer2BaseHdlc ? "hdlc" : nullptr;
}

// Names are not compared: two definitions are the same protocol when base and block agree.
bool SameProtocol(const Layer2Protocol& a, const Layer2Protocol& b) {
    return a.base == b.base && a.Block() == b.Block();
}

// A decimal number within [0, high] that takes the whole text.
bool DecimalIn(std::string_view text, unsigned high, unsigned& value) {
    // from_chars takes no sign or leading blank, the end check refuses trailing text such as
    // "12x", and a value too big for unsigned is an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value <= high;
}

// "# <name> | base=<x75|hdlc> blocksize=.. addr_a=.. addr_b=.. modulo=.. windowsize=..",
// as the writer lists a definition.
bool ParseListedDefinition(const std::vector<Token>& tokens, Layer2Protocol& definition) {
    constexpr std::array<std::string_view, 5> kKeys = {"blocksize=", "addr_a=", "addr_b=", "modulo=", "windowsize="};
    // Exactly nine tokens, e.g. "# x75_1 | base=x75 blocksize=2048 addr_a=3 addr_b=1 modulo=8
    // windowsize=7".
    if (tokens.size() != 4 + kKeys.size() || tokens[0].text != "#" || tokens[2].text != "|") return false;
    const std::string_view name = tokens[1].text;
    // A name with an upper-case letter is refused, as table names are stored in lower case.
    if (name.empty() || name.size() > kProtocolNameWidth || LowerCase(name) != name) return false;
    definition = Layer2Protocol{};
    CopyText(definition.name, name);
    if (tokens[3].text == "base=x75")
        definition.base = kLayer2BaseX75;
    else if (tokens[3].text == "base=hdlc")
        definition.base = kLayer2BaseHdlc;
    else
        return false;
    unsigned values[kKeys.size()] = {};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const std::string_view token = tokens[4 + i].text;
        // The keys must come in this fixed order; blocksize may go up to 65535, the rest up to
        // 255. Modulo and window are not checked against each other here.
        if (!token.starts_with(kKeys[i]) || !DecimalIn(token.substr(kKeys[i].size()), i == 0 ? 65535 : 255, values[i]))
            return false;
    }
    definition.blocksize = static_cast<std::uint16_t>(values[0]);
    definition.addr_a = static_cast<std::uint8_t>(values[1]);
    definition.addr_b = static_cast<std::uint8_t>(values[2]);
    definition.modulo = static_cast<std::uint8_t>(values[3]);
    definition.windowsize = static_cast<std::uint8_t>(values[4]);
    return true;
}

}  // namespace

std::size_t DefineUndefinedProtocols(TargetList& targets) {
    Layer2Table& table = Layer2Definitions();
    std::size_t left = 0;
    for (ConnectionTarget* target : targets) {
        if (target->layer2 != nullptr) continue;
        // A definition of the same type and block in the table is reused before any is made.
        target->layer2 = table.FindByBaseAndBlock(target->layer2Type, target->layer2Params);
        const char* base = ListedBaseName(target->layer2Type);
        if (target->layer2 == nullptr && base != nullptr) {
            Layer2Protocol definition{};
            definition.base = target->layer2Type;
            definition.blocksize = target->layer2Params.blocksize;
            definition.addr_a = target->layer2Params.addr_a;
            definition.addr_b = target->layer2Params.addr_b;
            definition.modulo = target->layer2Params.modulo;
            definition.windowsize = target->layer2Params.windowsize;
            // Tries x75_1, x75_2 and so on, skipping taken names, until one is free or the table
            // is full; when x75_1 exists the block becomes x75_2.
            for (int n = 1; target->layer2 == nullptr && table.Count() < kMaxProtocolDefinitions; ++n) {
                const std::string name = std::string(base) + "_" + std::to_string(n);
                if (table.FindByName(name) != nullptr) continue;
                CopyText(definition.name, name);
                table.Add(definition);
                // The new entry is the last one; a later target with the same block finds it at
                // FindByBaseAndBlock instead of making another.
                target->layer2 = table.At(table.Count() - 1);
            }
        }
        // Counts targets of other bases and those left over once the table filled.
        if (target->layer2 == nullptr) ++left;
    }
    return left;
}

ListedProtocolsResult AdoptListedProtocols(const std::string& path) {
    int openError = 0;
    FileHandle file = OpenRegularFile(path, kMaxTextFileSize, openError);
    // An unreadable file gives kAdopted with nothing added.
    if (!file) return {};
    std::vector<Layer2Protocol> listed;
    LineReader reader(file.get());
    std::string line;
    while (reader.Next(line)) {
        const std::vector<Token> tokens = Tokenize(line);
        // The listing belongs to the header, which the first data line ends.
        if (IsDataLine(tokens)) break;
        Layer2Protocol definition;
        if (ParseListedDefinition(tokens, definition)) listed.push_back(definition);
    }
    // All or nothing: a conflict found late leaves the table as it was.
    Layer2Table& table = Layer2Definitions();
    std::vector<const Layer2Protocol*> missing;
    // Free slots; each new name takes one, so kTableFull is found before anything is added.
    std::size_t room = kMaxProtocolDefinitions - table.Count();
    for (const Layer2Protocol& definition : listed) {
        const std::string_view name = TextOf(definition.name);
        // A listed name that the table holds is accepted only for the same base and block.
        if (const Layer2Protocol* known = table.FindByName(name)) {
            if (!SameProtocol(*known, definition)) return {ListedProtocolsStatus::kConflict, std::string(name)};
            continue;
        }
        // A name listed twice must name the same block both times; the repeat is then skipped.
        const auto earlier = std::find_if(missing.begin(), missing.end(),
                                          [&](const Layer2Protocol* m) { return TextOf(m->name) == name; });
        if (earlier != missing.end()) {
            if (!SameProtocol(**earlier, definition)) return {ListedProtocolsStatus::kConflict, std::string(name)};
            continue;
        }
        if (room == 0) return {ListedProtocolsStatus::kTableFull, std::string(name)};
        --room;
        // Pointers into `listed`, which grows no more, so they remain valid until the adds below.
        missing.push_back(&definition);
    }
    // Appended only once every listed definition has passed, so a conflict leaves the table
    // unchanged.
    for (const Layer2Protocol* definition : missing) table.Add(*definition);
    return {};
}

}  // namespace kaldex
