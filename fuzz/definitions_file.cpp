// The protocol definitions file kaldex.pro, as the start-up loads it, and
// the addendum written after a read that met unnamed X.75 blocks.

#include <cstdint>
#include <string>

#include "config/definitions_file.h"
#include "config/protocol_tables.h"
#include "config/records.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kaldex;
    using namespace kaldex::fuzz;
    PrepareProcess();
    const std::string path = ScratchFile("kaldex.pro", data, size);
    const DefinitionsLoadResult result = LoadProtocolDefinitions(path);
    (void)DefinitionsErrorMessage(result);

    // Every definition loaded is found again by its name and its block; the
    // blocks, unnamed, go through the addendum writer.
    const Layer2Table& table = Layer2Definitions();
    TargetList targets = MakeTargetList();
    for (std::size_t i = 0; i < table.Count(); ++i) {
        const Layer2Protocol& definition = *table.At(i);
        if (table.FindByName(definition.name) == nullptr ||
            table.FindByBaseAndBlock(definition.base, definition.Block()) == nullptr)
            __builtin_trap();
        ConnectionTarget target = MakeDefaultTarget();
        target.layer2Type = definition.base;
        target.layer2 = nullptr;
        target.layer2Params = definition.Block();
        targets.Append(CloneTarget(target));
    }
    const Layer3Table& table3 = Layer3Definitions();
    for (std::size_t i = 0; i < table3.Count(); ++i)
        if (table3.FindByName(table3.At(i)->name) == nullptr) __builtin_trap();
    (void)WriteAddendum(targets, ScratchDirectory() + "/kaldex.add");
    return 0;
}
