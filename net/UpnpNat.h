#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Socket.h"

// The UPnP client that asks the local network's Internet gateway to forward the game port.
// Only a gateway on the local network is believed: its search answer must come from a private
// or link-local IPv4 address that is also the host of the description URL it names, and the
// control URL must point at that same host. Every read is capped and the description is parsed
// with a depth limit.

namespace Network {

/// A URL cut into host, port and path. Empty when the URL has no "://" or no path.
struct SplitUrl_t {
    std::string host;
    uint16_t port = 80;
    std::string path;
};
std::optional<SplitUrl_t> SplitUrl(std::string_view url);

/// What a gateway's device description names: the WAN IP or PPP connection service.
struct DeviceService_t {
    std::string serviceType;
    std::string controlUrl; ///< absolute
};

/// Finds the connection service in a description response (HTTP headers, then the XML) fetched
/// from `describeUrl`. On failure returns false and sets `error` to the reason.
bool ParseDeviceDescription(std::string_view response, const std::string& describeUrl, DeviceService_t& service,
                            std::string& error);

/// One gateway conversation: `init`, `discovery`, then any number of mapping requests.
/// Belongs to one thread at a time; `SetStopRequested` may be called from any thread and makes the
/// waits between tries end early.
class UPNPNAT {
public:
    /// `attempts`: how often discovery reads its socket and a connect is tried; the second
    /// value is kept but unused.
    bool init(int attempts, int secondValue);
    /// Searches the local network for a gateway and reads its description. False with
    /// `get_last_error` set when none is found.
    bool discovery();
    /// Asks the gateway to forward `externalPort` of `protocol` ("UDP" or "TCP") to
    /// `internalClient`:`internalPort`.
    bool add_port_mapping(const char* description, const char* internalClient, unsigned short externalPort,
                          unsigned short internalPort, const char* protocol);
    /// Asks the gateway to remove the forwarding of `externalPort` of `protocol`.
    bool delete_port_mapping(unsigned short externalPort, const char* protocol);
    /// The reason of the last failure.
    const char* get_last_error() const { return last_error.c_str(); }
    int Status() const { return status; }
    const std::string& ControlUrl() const { return control_url; }
    /// This machine's address on the way to the gateway, once `discovery` succeeded.
    const std::string& LocalAddress() const { return local_address; }

    /// With `stop` set, the waits between tries end at once and no further try is made.
    void SetStopRequested(bool stop) { stop_.store(stop, std::memory_order_relaxed); }

private:
    bool tcp_connect(const char* host, unsigned short port);
    bool get_description();
    bool parser_description();
    bool Fail(std::string text);
    bool SoapRequest(const char* action, const std::string& arguments, std::string& response);
    bool ReceiveResponse(std::string& response, size_t limit);
    void Pause();

    int status = 0;
    int attempts = 0;
    int spare_value = 0;
    std::string service_type;
    std::string describe_url;
    std::string control_url;
    std::string description_info;
    std::string last_error;
    std::string local_address;
    platform::Socket_t tcp_socket;
    std::atomic<bool> stop_{false};
};

/// The port-mapping job: finds the gateway and maps `port` for UDP ("TR_Server_UDP") and TCP
/// ("TR_Server_TCP") to this machine's address on the way to the gateway. Runs on its own thread
/// until `StopPortForwarding`, which removes the mappings it made. Nothing is logged.
void StartPortForwarding(uint16_t port);
/// Ends the job (waiting for it) and removes its mappings from the gateway. Safe without a
/// start.
void StopPortForwarding();

} // namespace Network
