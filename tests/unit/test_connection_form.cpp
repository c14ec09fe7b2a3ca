// The connection form: what a target opens with, the coupling of the
// protocols and compression, the live fields, the checks of OK in their
// order with their messages, and what OK stores.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "session/connection_form.h"
#include "support/connection_targets.h"
#include "support/fake_names.h"

namespace kaldex::test {
namespace {

using Mode = ConnectionForm::Mode;
using Field = ConnectionField;

namespace german {
// The message texts are compared byte for byte with what a refusal's Text() returns. Any change to
// wording, spelling or the newline inside the FV64S text breaks the tests that use them.
const std::string kAddress = "Die angegebene IP-Addresse oder Netzmaske ist ungültig!";
const std::string kPhone = "Die angegebene Telefonnummer ist ungültig!";
const std::string kPasswordSyntax = "Die Paßwort-Syntax ist nicht korrekt!";
const std::string kInteger = "Geben Sie bitte eine ganze Zahl ein.";
const std::string kTimeoutRange = "Geben Sie bitte eine ganze Zahl zwischen 0 und 32000 ein.";
const std::string kFV64S = "Bei Festverbindungen vom Typ FV64S sind nur die\nTelefonnummern '0' oder '1' erlaubt!";
}  // namespace german

// What the protocol controls show.
struct Shown {
    // layer2 and layer3 are the positions the form's Layer2() and Layer3() report, the same
    // numbers L2 and L3 take. compression is the form's box, and passwords says whether the
    // password fields are enabled.
    int layer2;
    int layer3;
    bool compression;
    bool passwords;
};

// EXPECT rather than ASSERT, so one step reports every control that differs, each labelled by its
// control.
void ExpectShown(const ConnectionForm& form, const Shown& want) {
    EXPECT_EQ(form.Layer2(), want.layer2) << "Schicht 2";
    EXPECT_EQ(form.Layer3(), want.layer3) << "Schicht 3";
    EXPECT_EQ(form.compression, want.compression) << "Kompression";
    EXPECT_EQ(form.PasswordsEnabled(), want.passwords) << "Paßwörter";
}

// A refusal: the field, the exact message, and the target untouched.
void ExpectRefused(const ConnectionForm& form, Field field, const std::string& message) {
    // A fresh PPP target plus an untouched copy lets the final comparison prove that a refused
    // Save writes nothing at all into the record, not even the fields it checked before the
    // failing one.
    ConnectionTarget target = PppTarget();
    const ConnectionTarget original = target;
    const std::optional<ConnectionRefusal> refused = form.Save(target);
    // In a void helper, ASSERT returns only from the helper. It stops the dereferences below when
    // Save unexpectedly accepted.
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->field, field);
    EXPECT_EQ(refused->refusal.Text(), message);
    ExpectSameTarget(target, original);
}

// Some tests add definitions to the process-wide protocol tables. Without the reset in TearDown, a
// later test would still see those extra entries, for example one at layer-2 position 3.
class ConnectionFormTest : public ::testing::Test {
protected:
    void TearDown() override { ResetProtocolTables(); }

    // An edited PPP target on the given line, after OK with the form as the test left it.
    static ConnectionTarget Saved(const ConnectionForm& form) {
        // EXPECT rather than ASSERT: a refusal is reported, but the PPP target is still returned,
        // which Save left unchanged. The caller's own comparison then adds its failure.
        ConnectionTarget target = PppTarget();
        EXPECT_FALSE(form.Save(target).has_value());
        return target;
    }
};

// In Add mode, a filled PPP target and a value-initialised one open with the same defaults, so Add
// takes nothing from the record it is given.
TEST_F(ConnectionFormTest, OpeningValues) {
    ConnectionTarget filled = PppTarget();
    // The braced list holds copies, so the loop reads both targets without changing filled.
    for (const ConnectionTarget& target : {filled, ConnectionTarget{}}) {
        const ConnectionForm form(target, Mode::Add, kLineDialUp);
        EXPECT_EQ(form.host, "0.0.0.1");
        EXPECT_EQ(form.phone, "0191011");
        EXPECT_EQ(form.timeout, "70");
        EXPECT_TRUE(form.addDefaultRoute);
        EXPECT_TRUE(form.DefaultRouteEnabled());
        EXPECT_FALSE(form.manualOnly || form.bundling);
        EXPECT_EQ(form.senderPassword, "");
        EXPECT_EQ(form.receiverPassword, "");
        ExpectShown(form, {kPpp, kPpp, false, true});
    }

    ConnectionTarget target = PppTarget();
    // The record holds one Latin-1 byte, 0xFC. The form must show it as the two UTF-8 bytes 0xC3
    // 0xBC.
    CopyText(target.hostName, "m\xfcller.example");  // Latin-1 in the record
    // In Edit mode, phone, timeout, flags and passwords come from the record instead of the
    // defaults.
    const ConnectionForm edit(target, Mode::Edit, kLineDialUp);
    EXPECT_EQ(edit.host, "m\xc3\xbcller.example");
    EXPECT_EQ(edit.phone, "0421123456");
    EXPECT_EQ(edit.timeout, "120");
    EXPECT_TRUE(edit.manualOnly && edit.bundling);
    EXPECT_EQ(edit.senderPassword, "kaldex/geheim");
    EXPECT_EQ(edit.receiverPassword, "zentrale/offen");
    // The default route is offered only for a new target.
    EXPECT_FALSE(edit.addDefaultRoute);
    // The default-route box is both unchecked and disabled when editing.
    EXPECT_FALSE(edit.DefaultRouteEnabled());
    ExpectShown(edit, {kPpp, kPpp, false, true});
}

// For X75 over NULL or over T70nl, the password fields are disabled and shown empty. Save writes
// both passwords empty and stores the table entries of X75 and the chosen layer 3 as pointers.
TEST_F(ConnectionFormTest, PasswordsOfANonPppTargetAreShownEmptyAndStoredEmpty) {
    for (int layer3 : {kNull, kT70nl}) {
        SCOPED_TRACE(layer3);
        ConnectionTarget target = X75Target(layer3);
        const ConnectionForm form(target, Mode::Edit, kLineDialUp);
        EXPECT_EQ(form.senderPassword, "");
        EXPECT_EQ(form.receiverPassword, "");
        ExpectShown(form, {kX75, layer3, false, false});
        ASSERT_FALSE(form.Save(target).has_value());
        EXPECT_EQ(TextOf(target.senderPassword), "");
        EXPECT_EQ(TextOf(target.receiverPassword), "");
        // The record holds a pointer to the table entry, so Save turns the form's position back
        // into the definition itself.
        EXPECT_EQ(target.layer2, L2(kX75));
        EXPECT_EQ(target.layer3, L3(layer3));
    }
}

// The rules the steps trace: picking PPP on either layer sets both layers to PPP. Leaving PPP
// through layer 2 HDLC puts layer 3 on NULL, and leaving it through layer 3 NULL puts layer 2 on
// X75. Any layer-3 pick other than NULL clears compression. Clicking compression forces X75 over
// NULL, and unclicking it leaves the layers where they are.
TEST_F(ConnectionFormTest, PppIsChosenOnBothLayersAndCompressionOnlyWithX75OverNull) {
    ConnectionTarget target = X75Target();
    // With compression set in an X75-over-NULL record, the form opens with the box checked.
    target.compression = 1;
    ConnectionForm form(target, Mode::Edit, kLineDialUp);
    ExpectShown(form, {kX75, kNull, true, false});

    enum Control { Layer2, Layer3, Compression };
    struct Step {
        Control control;
        int index;  // compression: the box's new state
        Shown want;
    };
    // Each step's want is what the controls show after that step, starting from X75 over NULL with
    // compression on.
    const Step steps[] = {
        {Layer2, kPpp, {kPpp, kPpp, false, true}},
        {Layer2, kHdlc, {kHdlc, kNull, false, false}},
        {Layer3, kT70nl, {kHdlc, kT70nl, false, false}},
        {Layer2, kX75, {kX75, kT70nl, false, false}},  // layer 3 stays
        {Layer3, kPpp, {kPpp, kPpp, false, true}},
        {Layer3, kNull, {kX75, kNull, false, false}},  // layer 2 leaves PPP for X75
        {Compression, 1, {kX75, kNull, true, false}},
        {Layer3, kT70nl, {kX75, kT70nl, false, false}},
        {Layer2, kPpp, {kPpp, kPpp, false, true}},
        // Compression while PPP: X75 over NULL, compression stays on.
        {Compression, 1, {kX75, kNull, true, false}},
        // And off again: still X75 over NULL.
        {Compression, 0, {kX75, kNull, false, false}},
    };
    // The counter gives each failure the position of its step in the table.
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n++);
        if (step.control == Layer2) form.PickLayer2(step.index);
        if (step.control == Layer3) form.PickLayer3(step.index);
        if (step.control == Compression) form.ClickCompression(step.index != 0);
        ExpectShown(form, step.want);
    }

    // Compression chosen while PPP is stored as X75 over NULL.
    ConnectionTarget added{};
    // A fresh Add form opens as PPP on both layers. The click switches it to X75 over NULL, and
    // Save stores both the definition pointers and the base types beside them.
    ConnectionForm adding(added, Mode::Add, kLineDialUp);
    adding.ClickCompression(true);
    ASSERT_FALSE(adding.Save(added).has_value());
    EXPECT_EQ(added.compression, 1);
    EXPECT_EQ(added.layer2, L2(kX75));
    EXPECT_EQ(added.layer2Type, kLayer2BaseX75);
    EXPECT_EQ(added.layer3, L3(kNull));
    EXPECT_EQ(added.layer3Type, kLayer3BaseNull);
}

// For dial-up, up to 20 digits are allowed, and a trailing "s" is allowed only within those 20
// characters. FV64S allows exactly "0" or "1", but an empty field gets the general phone message,
// so emptiness is checked before the FV64S rule. For FVS01 and FVS02, any text is stored, limited
// only by the record's 20 characters.
TEST_F(ConnectionFormTest, PhoneNumbersByLineType) {
    const ConnectionTarget target = PppTarget();
    struct Case {
        std::uint8_t lineType;
        const char* typed;
        const std::string* message;  // nullptr: stored as typed
    };
    const Case cases[] = {
        {kLineDialUp, "0191011", nullptr},
        {kLineDialUp, "12345678901234567890", nullptr},
        {kLineDialUp, "123456789012345678901", &german::kPhone},
        // 20 characters are what the record holds, the "s" included.
        {kLineDialUp, "1234567890123456789s", nullptr},
        {kLineDialUp, "12345678901234567890s", &german::kPhone},
        {kLineDialUp, "12x", &german::kPhone},
        {kLineDialUp, "", &german::kPhone},
        {kLineDialUp, "2", nullptr},
        {kLineFV64S, "0", nullptr},
        {kLineFV64S, "1", nullptr},
        {kLineFV64S, "2", &german::kFV64S},
        {kLineFV64S, "01", &german::kFV64S},
        {kLineFV64S, "0191011", &german::kFV64S},
        {kLineFV64S, "1s", &german::kFV64S},
        {kLineFV64S, "", &german::kPhone},
        // Leased lines without a number: taken as it stands, even empty or
        // no number at all, as long as the record holds it.
        {kLineFVS01, "", nullptr},
        {kLineFVS02, "kein", nullptr},
        {kLineFVS01, "123456789012345678901", &german::kPhone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " on line type " + std::to_string(c.lineType));
        ConnectionForm form(target, Mode::Edit, c.lineType);
        // The phone field is enabled only for dial-up and FV64S lines.
        EXPECT_EQ(form.PhoneEnabled(), c.lineType == kLineDialUp || c.lineType == kLineFV64S);
        // The text is set even where the field is disabled, which shows that Save still applies
        // the length limit on FVS lines.
        form.phone = c.typed;
        if (c.message == nullptr)
            EXPECT_EQ(TextOf(Saved(form).phoneNumber), c.typed);
        else
            ExpectRefused(form, Field::Phone, *c.message);
    }
}

// At most one '/' is allowed. No slash and an empty password pass. The limit is 40 characters,
// counted after conversion to Latin-1, so a two-byte UTF-8 character that becomes one Latin-1 byte
// makes 41 typed bytes store as exactly 40. A character outside Latin-1 is refused, not replaced.
TEST_F(ConnectionFormTest, PasswordSyntax) {
    // 2 + 38 = 40 characters, exactly the record's width.
    const std::string forty = "u/" + std::string(38, 'x');
    struct Case {
        Field field;
        std::string typed;  // UTF-8
        bool accepted;
        std::string stored;  // Latin-1
    };
    const Case cases[] = {
        {Field::SenderPassword, "kaldex/geheim", true, "kaldex/geheim"},
        {Field::ReceiverPassword, "zentrale/offen", true, "zentrale/offen"},
        {Field::SenderPassword, "ohne", true, "ohne"},
        {Field::SenderPassword, "", true, ""},
        {Field::SenderPassword, "a/b/c", false, ""},
        {Field::ReceiverPassword, "a//c", false, ""},
        {Field::SenderPassword, forty, true, forty},
        // Wider than the record's 40 characters: refused, not cut.
        {Field::SenderPassword, forty + "y", false, ""},
        {Field::ReceiverPassword, forty + "y", false, ""},
        // Latin-1 is stored as its byte, and counts as one character.
        {Field::SenderPassword, "b\xc3\xa4r/x", true, "b\xe4r/x"},
        {Field::SenderPassword, "\xc3\xa4" + forty.substr(1), true, "\xe4" + forty.substr(1)},
        // Anything beyond would become '?'.
        {Field::SenderPassword, "b\xe2\x82\xacr/x", false, ""},
    };
    for (const Case& c : cases) {
        const bool sender = c.field == Field::SenderPassword;
        SCOPED_TRACE((sender ? "sender \"" : "receiver \"") + c.typed + "\"");
        ConnectionForm form(PppTarget(), Mode::Edit, kLineDialUp);
        (sender ? form.senderPassword : form.receiverPassword) = c.typed;
        if (!c.accepted) {
            ExpectRefused(form, c.field, german::kPasswordSyntax);
            continue;
        }
        // Checking the other password against PppTarget's value shows that editing one password
        // leaves the other as it was.
        const ConnectionTarget target = Saved(form);
        EXPECT_EQ(TextOf(sender ? target.senderPassword : target.receiverPassword), c.stored);
        EXPECT_EQ(TextOf(sender ? target.receiverPassword : target.senderPassword),
                  sender ? "zentrale/offen" : "kaldex/geheim");
    }
}

// Accepted values run from 0 to 32000 inclusive. Outer blanks are trimmed, but an inner blank
// fails the integer check. A minus sign or a number too large for an integer counts as a range
// fault, not an integer fault. Empty text fails the integer check.
TEST_F(ConnectionFormTest, TimeOut) {
    struct Case {
        const char* typed;
        const std::string* message;  // nullptr: taken
        std::int32_t stored;
    };
    // stored is read only for cases without a message.
    const Case cases[] = {
        {"3", nullptr, 3},  // below what the file reader takes, but fine here
        {"0", nullptr, 0},
        {"32000", nullptr, 32000},
        {" 42 ", nullptr, 42},
        {"32001", &german::kTimeoutRange, 0},
        {"-1", &german::kTimeoutRange, 0},
        {"99999999999999999999", &german::kTimeoutRange, 0},
        {"x", &german::kInteger, 0},
        {"12s", &german::kInteger, 0},
        {"4 2", &german::kInteger, 0},
        {"", &german::kInteger, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ConnectionForm form(PppTarget(), Mode::Edit, kLineDialUp);
        form.timeout = c.typed;
        if (c.message == nullptr)
            EXPECT_EQ(Saved(form).timeout, c.stored);
        else
            ExpectRefused(form, Field::Timeout, *c.message);
    }
}

TEST_F(ConnectionFormTest, HostAcceptsAddressesAndNames) {
    FakeNameService names({{0x0A000009, "partner"}, {0x0A00000A, "m\xfcller"}});
    // Resolution goes through names only while this object lives, that is, for the whole test.
    ScopedNameResolution resolution(names);
    struct Case {
        const char* typed;   // UTF-8
        const char* stored;  // nullptr: refused
    };
    const Case cases[] = {
        {"10.0.0.1", "10.0.0.1"},       {"0.0.0.0", "0.0.0.0"}, {"partner", "partner"},
        {"m\xc3\xbcller", "m\xfcller"},  // asked for and stored in Latin-1
        {"unbekannt", nullptr},         {"10.0.0", nullptr},    {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ConnectionForm form(PppTarget(), Mode::Edit, kLineDialUp);
        form.host = c.typed;
        if (c.stored != nullptr)
            EXPECT_EQ(TextOf(Saved(form).hostName), c.stored);
        else
            ExpectRefused(form, Field::Host, german::kAddress);
    }
}

// The steps fix the order Save checks in: host, phone syntax, receiver password, sender password,
// timeout, and only then the FV64S rule on the phone. That is why "5" passes at first and is
// refused last. Each refusal leaves the record as PppTarget made it.
TEST_F(ConnectionFormTest, TheFirstRefusedFieldWinsAndTheTargetStaysUnchanged) {
    ConnectionForm form(PppTarget(), Mode::Edit, kLineFV64S);
    form.host = "10.1.2";
    form.phone = "12x";
    form.receiverPassword = "a/b/c";
    form.senderPassword = "d/e/f";
    form.timeout = "x";
    form.bundling = false;
    form.manualOnly = false;

    // Each step: the refusal OK meets, then the correction.
    struct Step {
        Field field;
        const std::string* message;
        // A pointer to member lets each step correct exactly the field it was refused on.
        std::string ConnectionForm::*text;
        const char* correction;
    };
    const Step steps[] = {
        {Field::Host, &german::kAddress, &ConnectionForm::host, "10.1.2.4"},
        {Field::Phone, &german::kPhone, &ConnectionForm::phone, "5"},
        {Field::ReceiverPassword, &german::kPasswordSyntax, &ConnectionForm::receiverPassword, "r/x"},
        {Field::SenderPassword, &german::kPasswordSyntax, &ConnectionForm::senderPassword, "s/x"},
        {Field::Timeout, &german::kInteger, &ConnectionForm::timeout, "99"},
        {Field::Phone, &german::kFV64S, &ConnectionForm::phone, "1"},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n++);
        ExpectRefused(form, step.field, *step.message);
        form.*step.text = step.correction;
    }

    // ExpectSameTarget compares the whole record. Anything else Save changed, such as a default
    // route in Edit mode, would fail here. The cleared flags are stored as 0.
    ConnectionTarget want = PppTarget();
    CopyText(want.hostName, "10.1.2.4");
    CopyText(want.phoneNumber, "1");
    CopyText(want.receiverPassword, "r/x");
    CopyText(want.senderPassword, "s/x");
    want.timeout = 99;
    want.bundling = 0;
    want.manualOnly = 0;
    ExpectSameTarget(Saved(form), want);
}

// A router may report a layer-2 or layer-3 variant that no definition has;
// the form then shows the first entries.
TEST_F(ConnectionFormTest, UndefinedProtocolsStayUntilTheUserChoosesOthers) {
    // The first target has no layer-2 definition, only raw parameters. The second has an unknown
    // layer-3 type with no pointer.
    ConnectionTarget undefinedPpp = PppTarget();
    undefinedPpp.layer2 = nullptr;
    undefinedPpp.layer2Params = {2048, 1, 3, 8, 2};
    ConnectionTarget undefinedLayer3 = X75Target();
    undefinedLayer3.layer3 = nullptr;
    undefinedLayer3.layer3Type = 9;

    // Going through pointers makes Save write into the named targets themselves, which the picked
    // and clicked cases below reuse.
    for (ConnectionTarget* target : {&undefinedPpp, &undefinedLayer3}) {
        const ConnectionTarget original = *target;
        // Both open showing X75 on layer 2 and no passwords. Without a pick, Save must still keep
        // the null pointers, raw parameters and the PPP passwords hidden by the form.
        ConnectionForm form(*target, Mode::Edit, kLineDialUp);
        EXPECT_EQ(form.Layer2(), kX75);
        EXPECT_EQ(form.senderPassword, "");
        form.host = "10.7.7.7";
        ASSERT_FALSE(form.Save(*target).has_value());
        // Protocols, parameters and passwords as the router reported them.
        ConnectionTarget want = original;
        CopyText(want.hostName, "10.7.7.7");
        ExpectSameTarget(*target, want);
    }

    // A pick is the user's choice: the picked protocols are stored.
    ConnectionTarget target = undefinedPpp;
    // Picking HDLC stores the HDLC entry with NULL on layer 3 and empties the sender password, as
    // for any target that is not PPP.
    ConnectionForm picked(target, Mode::Edit, kLineDialUp);
    picked.PickLayer2(kHdlc);
    ASSERT_FALSE(picked.Save(target).has_value());
    EXPECT_EQ(target.layer2, L2(kHdlc));
    EXPECT_EQ(target.layer2Type, kLayer2BaseHdlc);
    EXPECT_EQ(target.layer3, L3(kNull));
    EXPECT_EQ(target.layer3Type, kLayer3BaseNull);
    EXPECT_EQ(TextOf(target.senderPassword), "");

    // So is a click on compression.
    target = undefinedLayer3;
    // A click on compression replaces the unknown layer 3 with NULL and sets compression.
    ConnectionForm clicked(target, Mode::Edit, kLineDialUp);
    clicked.ClickCompression(true);
    ASSERT_FALSE(clicked.Save(target).has_value());
    EXPECT_EQ(target.layer3, L3(kNull));
    EXPECT_EQ(target.layer3Type, kLayer3BaseNull);
    EXPECT_EQ(target.compression, 1);
}

// The added variant is reached as L2(3). The form opens on it and Save keeps the same pointer. In
// Add mode, picking it gives NULL on layer 3 without compression or passwords, and Save stores the
// variant's base as layer2Type.
TEST_F(ConnectionFormTest, DefinitionsOfTheFileAreSelectedAndStored) {
    Layer2Protocol variant{};
    CopyText(variant.name, "x75lang");
    variant.base = kLayer2BaseX75;
    variant.blocksize = 2048;
    // ASSERT, because L2(3) below is only valid once the entry is in the table.
    ASSERT_TRUE(Layer2Definitions().Add(variant));
    const Layer2Protocol* lang = L2(3);

    ConnectionTarget target = X75Target();
    target.layer2 = lang;
    const ConnectionForm form(target, Mode::Edit, kLineDialUp);
    EXPECT_EQ(form.Layer2(), 3);
    ASSERT_FALSE(form.Save(target).has_value());
    EXPECT_EQ(target.layer2, lang);

    ConnectionTarget added{};
    ConnectionForm adding(added, Mode::Add, kLineDialUp);
    adding.PickLayer2(3);
    ExpectShown(adding, {3, kNull, false, false});
    ASSERT_FALSE(adding.Save(added).has_value());
    EXPECT_EQ(added.layer2, lang);
    EXPECT_EQ(added.layer2Type, kLayer2BaseX75);
    EXPECT_EQ(added.layer3, L3(kNull));
}

}  // namespace
}  // namespace kaldex::test
