#pragma once
// The main window with its log-in flow on the in-memory network, and
// scripted routers that answer scans, log-ins and table reads. Time moves
// only through Tick(); Settle() runs the network and Qt's posted events
// until both are quiet.

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/login_flow.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "support/memory_network.h"
#include "support/protocol_harness.h"

class QListWidget;
class QPushButton;
class QAction;

namespace kaldex::test {

inline constexpr Ipv4Value kWorkstation = 0x0A000001u;  // 10.0.0.1
inline constexpr Ipv4Value kLanMask = 0xFFFFFF00u;
inline constexpr Ipv4Value kLanBroadcast = 0x0A0000FFu;
inline constexpr Ipv4Value kOtherWorkstation = 0x0A00004Du;  // 10.0.0.77

// A router on the memory network, scripted from the router's side with
// payloads written out byte by byte.
class FakeRouter {
public:
    FakeRouter(MemoryNetwork& network, ManualLoop& loop, Ipv4Value address);

    // What the router reports in its scan answer.
    Ipv4Value reportedAddress;
    HardwareAddress hardware{};
    Ipv4Value holder = 0;
    bool answersScans = true;

    // Log-in: a password makes it send a challenge; a reason makes it refuse.
    std::optional<std::string> password;
    std::uint16_t refusal = 0;
    Ipv4Value refusalHolder = 0;
    std::uint16_t challenge = 0x4711;
    bool malformedChallenge = false;  // one byte instead of two
    bool acknowledges = true;
    bool answersReads = true;

    // Table contents, as entries in wire layout.
    std::vector<Bytes> targets;
    std::vector<Bytes> routes;
    std::vector<Bytes> filters;

    RawPeer& Peer() { return peer_; }
    int closes = 0;
    int opens = 0;
    std::vector<Datagram> Received(Command command) const;

private:
    void OnDatagram(const Datagram& d);
    void Accept(Ipv4Value to);
    void Answer(Ipv4Value to, Command command, const Bytes& payload, std::uint16_t sequence = 0);

    RawPeer peer_;
};

// A connection target entry (130 bytes) with a layer-2 block.
Bytes TargetEntry(Ipv4Value host, const std::string& phone, std::uint16_t blocksize,
                  std::uint8_t modulo, std::uint8_t windowsize);

// The ten key bytes of the log-in scrambling, written out here once more.
std::vector<std::uint8_t> ScrambledPassword(const std::string& password, std::uint16_t key);

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest();
    ~MainWindowTest() override;
    void SetUp() override;
    void TearDown() override;

    // A router on the LAN that reports its own address and this hardware address.
    FakeRouter& AddRouter(Ipv4Value address, HardwareAddress hardware);

    // Creates and shows the window; its first scan starts.
    void Open();
    void Settle();
    void Tick(int n = 1);
    // Open() and let the first scan end.
    void OpenAndScan();
    // Selects the row and presses "A&nmelden".
    void LogInToRow(int row);

    QListWidget* List() const;
    QPushButton* Button(const char* name) const;
    QAction* Action(const char* name) const;
    QStringList VisibleRows() const;
    // Texts of the message boxes shown so far.
    QStringList MessageTexts() const;

    QTemporaryDir firmwareDir;
    MemoryNetwork net{kLanBroadcast};
    ManualLoop loop;
    MemorySocket& socket;
    std::vector<std::unique_ptr<FakeRouter>> routers;
    AppSettings settings;
    std::unique_ptr<LoginFlow> flow;
    std::unique_ptr<MainWindow> window;
    std::vector<MessageBoxCall> messages;
    // Called while a message box would be up.
    std::function<void(const MessageBoxCall&)> onMessage;
    std::vector<std::optional<QString>> passwordAnswers;  // one per prompt
    int prompts = 0;

private:
    MessageBoxHook previousHook_;
};

}  // namespace kaldex::test
