#pragma once
#include <cstdint>
#include <type_traits>

#include "core/Vector.h"
#include "net/NetworkPacket.h"
#include "net/NetworkSerialize.h"
#include "net/PacketTypes.h"
#include "net/packets/PacketHandlers.h"

// Building blocks of the packet classes. A class lists its payload in wire order in a member
//     template <class F> auto Fields(F&& f) { return f(field1, Network::Terminated{name}, ...); }
// (multi packets: ElementFields and, when they have one, HeaderFields), and derives from
// SinglePacket<Self, Base> or MultiPacket<Self, Base>, where Base is one of the variants of
// net/NetworkPacket.h. Send-only bases read nothing; receive-only bases write nothing and
// report the received length as their size.

namespace PacketDetail {
template <class Base>
inline constexpr bool kSends = !std::is_base_of_v<NetworkSinglePacketReceiveOnly, Base> &&
                               !std::is_base_of_v<NetworkMultiPacketReceiveOnly, Base>;
template <class Base>
inline constexpr bool kReceives =
    !std::is_base_of_v<NetworkSinglePacketSendOnly, Base> && !std::is_base_of_v<NetworkMultiPacketSendOnly, Base>;

inline constexpr auto kSize = [](auto&&... f) { return Network::FieldsSize(f...); };
} // namespace PacketDetail

/// The position inside the sector of a universe position as it goes on the wire: each word with
/// its top bit clear, whatever the holder keeps there.
inline VECTOR3<uint64_t> InSectorWords(const VECTOR3<uint64_t>& words) {
    constexpr uint64_t kLow63 = ~(uint64_t(1) << 63);
    return {words.x & kLow63, words.y & kLow63, words.z & kLow63};
}

template <class Self, class Base> class SinglePacket : public Base {
public:
    using Base::Base;

    uint64_t GetPayloadSize() override {
        if constexpr (PacketDetail::kSends<Base>)
            return Me().Fields(PacketDetail::kSize);
        else
            return Base::GetPayloadSize();
    }
    Network::Buffer_t SerializeFields(Network::Buffer_t b) override {
        if constexpr (PacketDetail::kSends<Base>)
            return Me().Fields([b](auto&&... f) { return Network::Serialize(b, f...); });
        else
            return Base::SerializeFields(b);
    }
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override {
        if constexpr (PacketDetail::kReceives<Base>)
            return Me().Fields([b](auto&&... f) { return Network::Deserialize(b, f...); });
        else
            return Base::Deserialize(b);
    }
    void DoNetworkJob() override {
        if constexpr (PacketDetail::kReceives<Base>) {
            if (auto handle = PacketHandler<Self>::handle)
                handle(Me());
            else
                LogUnhandledPacket(this->header.type);
        }
    }

private:
    Self& Me() { return static_cast<Self&>(*this); }
};

template <class Self, class Base> class MultiPacket : public Base {
public:
    using Base::Base;

    uint64_t GetHeaderSize() override { return HeaderFieldsOf([](auto&&... f) { return Network::FieldsSize(f...); }); }
    uint64_t GetElementSize() override { return Me().ElementFields(PacketDetail::kSize); }
    Network::Buffer_t SerializeHeader(Network::Buffer_t b) override {
        return HeaderFieldsOf([b](auto&&... f) { return Network::Serialize(b, f...); });
    }
    Network::CBuffer_t DeserializeHeader(Network::CBuffer_t b) override {
        return HeaderFieldsOf([b](auto&&... f) { return Network::Deserialize(b, f...); });
    }
    Network::Buffer_t SerializeFields(Network::Buffer_t b) override {
        if constexpr (PacketDetail::kSends<Base>)
            return Me().ElementFields([b](auto&&... f) { return Network::Serialize(b, f...); });
        else
            return Base::SerializeFields(b);
    }
    Network::CBuffer_t Deserialize(Network::CBuffer_t b) override {
        if constexpr (PacketDetail::kReceives<Base>)
            return Me().ElementFields([b](auto&&... f) { return Network::Deserialize(b, f...); });
        else
            return Base::Deserialize(b);
    }
    bool DoJobStaticBefore() override {
        using Handler = MultiPacketHandler<Self>;
        if (!Handler::before && !Handler::perElement && !Handler::after)
            LogUnhandledPacket(this->header.type);
        auto before = Handler::before;
        return !before || before(Me());
    }
    void DoJobPerPacket() override {
        if (auto perElement = MultiPacketHandler<Self>::perElement)
            perElement(Me());
    }
    void DoJobStaticAfter() override {
        if (auto after = MultiPacketHandler<Self>::after)
            after(Me());
    }

private:
    Self& Me() { return static_cast<Self&>(*this); }
    template <class F> auto HeaderFieldsOf(F&& f) {
        if constexpr (requires { Me().HeaderFields(f); })
            return Me().HeaderFields(f);
        else
            return f();
    }
};
