// A configuration text file, as the targets dialog imports it: read for
// every line type; a file the reader accepts is written out again and must
// read back to the same lists.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config_file_reader.h"
#include "config/config_file_writer.h"
#include "config/definitions_file.h"
#include "config/records.h"
#include "config/text.h"
#include "support.h"

namespace kaldex::fuzz {
namespace {

// Two lists match when their counts agree and each pair at the same position compares equal under
// the first list's Compare; positions run from 1 to Count.
template <class T>
bool SameLists(const RecordList<T>& a, const RecordList<T>& b) {
    if (a.Count() != b.Count()) return false;
    for (std::size_t i = 1; i <= a.Count(); ++i)
        if (a.Compare(*a.ElementAt(i), *b.ElementAt(i)) != 0) return false;
    return true;
}

}  // namespace
}  // namespace kaldex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kaldex;
    using namespace kaldex::fuzz;
    PrepareProcess();
    ForgetNames();
    SetNameResolution(true);
    // The golden file names the demo's X.75 variant, as a colleague's would.
    static const bool definitions = [] {
        // The static initializer loads this once per process; sizeof minus one leaves the
        // terminating NUL out of the file.
        static const char kDemo[] = "2:x75long base=x75 blocksize=2048 modulo=128 windowsize=64\n";
        return LoadProtocolDefinitions(
                   ScratchFile("kaldex.pro", reinterpret_cast<const std::uint8_t*>(kDemo), sizeof kDemo - 1))
                   .status == DefinitionsStatus::kLoaded;
    }();
    // A failed load stops the whole run rather than checking each input without the definitions.
    if (!definitions) std::abort();
    const std::string path = ScratchFile("import.cfg", data, size);
    // The same input file is read once per line type, from kLineDialUp through kLineFVS02, each
    // time into fresh empty lists.
    for (std::uint8_t lineType = kLineDialUp; lineType <= kLineFVS02; ++lineType) {
        TargetList targets = MakeTargetList();
        RouteList routes = MakeRouteList();
        FilterList filters = MakeFilterList();
        const ConfigReadResult result = ReadConfigurationFile(path, lineType, targets, routes, filters);
        (void)ReadErrorMessage(result);
        // A file the reader rejects is not an error; only accepted files go on to the round trip.
        if (result.code != kConfigReadOk) continue;

        RouterSettings settings{};
        CopyText(settings.address, "192.168.10.1");
        CopyText(settings.netmask, "255.255.255.0");
        // The writer gets the line type the file was read with, so the second read uses that same
        // line type.
        settings.lineType = lineType;
        const std::string text = ConfigurationFileText(targets, routes, filters, settings);
        const std::string again =
            ScratchFile("again.cfg", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        TargetList targets2 = MakeTargetList();
        RouteList routes2 = MakeRouteList();
        FilterList filters2 = MakeFilterList();
        const ConfigReadResult second = ReadConfigurationFile(again, lineType, targets2, routes2, filters2);
        // Failing to read the written text, or getting any list that differs, aborts with the
        // second read's code, line and column.
        if (second.code != kConfigReadOk || !SameLists(targets, targets2) || !SameLists(routes, routes2) ||
            !SameLists(filters, filters2)) {
            std::fprintf(stderr, "written file reads back differently (code %d, line %d, column %d)\n", second.code,
                         second.line, second.column);
            std::abort();
        }
    }
    return 0;
}
