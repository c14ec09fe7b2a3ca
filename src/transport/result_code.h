#pragma once
// The codes that end an operation, in one number space: the transport's, the
// protocol's, and the router results the tool tells apart. They all travel
// through the same error report as plain ints, next to whatever other result
// a router sends, so the enum converts to int freely. The transport's and the
// protocol's 1 are distinct causes that share the number.

namespace kaldex {

enum ResultCode : int {
    // Opening the endpoint.
    kNoLocalAddress = -1000,  // the workstation has no address of its own
    kSocketFailed = 1,

    // Transport.
    kSendRejected = 1,           // the socket layer refused a datagram
    kUnexpectedNumbered = 8777,  // a numbered datagram from the router while one of ours is pending
    kNoAcknowledge = 8888,       // three transmissions, no acknowledgement
    kRequestPending = 8999,      // a reliable request while another one is pending

    // Protocol.
    kNotExpected = 1,       // a datagram the state does not expect
    kMalformed = 7,         // too short, or not the reply awaited
    kFirmwareTimeout = 13,  // the loader or the restarted router did not answer in time
    kResetTimeout = 14,     // the reset router's loader was not found in time
    kLoaderWaiting = 15,    // the router left its configuration; its loader went silent and waits
    kNoHandler = 9999,      // a command that is not in the catalogue

    // Router results after which the router keeps the login.
    kIndexBeyondTable = 11,
    kFlashWriteFailed = 12,
};

}  // namespace kaldex
