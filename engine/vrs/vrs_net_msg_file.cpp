#include "vrs/vrs_net_msg_file.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "foundation/byte_order.h"

namespace {

constexpr char kMagic[5] = {'n', 'F', 'i', 'l', 'e'};
constexpr std::int16_t kVersion = 2;

// The field tables below, in file order, are shared by the writer, the reader
// and the layout sizes.
template <class M, class F>
constexpr void ForEach1014Field(M& m, F f)
{
    f(m.msg);
    f(m.networkId);
    f(m.subnetworkId);
    f(m.auxCount);
    f(m.masterId);
    f(m.auxId);
    f(m.dX);
    f(m.dY);
    f(m.dZ);
}

template <class H, class F>
constexpr void ForEachHeaderField(H& h, F f)
{
    f(h.msg);
    f(h.networkId);
    f(h.subnetworkId);
    f(h.tow);
    f(h.multipleMessage);
    f(h.masterId);
    f(h.auxId);
    f(h.satCount);
}

template <class E, class F>
constexpr void ForEachSatField(E& e, F f)
{
    using T = std::remove_const_t<E>;
    f(e.id);
    f(e.ambiguityStatus);
    f(e.nonSyncCount);
    if constexpr (std::is_same_v<T, NetMsg1015Sat>) {
        f(e.ionoDiff);
    } else if constexpr (std::is_same_v<T, NetMsg1016Sat>) {
        f(e.geoDiff);
        f(e.iod);
    } else {
        static_assert(std::is_same_v<T, NetMsgSat>);
        f(e.ionoDiff);
        f(e.geoDiff);
        f(e.iod);
    }
}

template <class T, class ForEach>
constexpr std::size_t LayoutSize(ForEach forEach)
{
    T t{};
    std::size_t n = 0;
    forEach(t, [&n](auto& v) { n += sizeof v; });
    return n;
}

template <class T>
constexpr std::size_t SatSize()
{
    return LayoutSize<T>([](auto& t, auto f) { ForEachSatField(t, f); });
}

constexpr std::size_t kFileHeaderSize = sizeof kMagic + sizeof kVersion;
constexpr std::size_t kNumberSize = sizeof(std::int16_t);
constexpr std::size_t k1014Size = LayoutSize<NetMsg1014>([](auto& t, auto f) { ForEach1014Field(t, f); });
constexpr std::size_t kHeaderSize = LayoutSize<NetMsgHeader>([](auto& t, auto f) { ForEachHeaderField(t, f); });

static_assert(kFileHeaderSize == 7);
static_assert(k1014Size == 35);
static_assert(kHeaderSize == 14);
static_assert(SatSize<NetMsg1015Sat>() == 7);
static_assert(SatSize<NetMsg1016Sat>() == 11);
static_assert(SatSize<NetMsgSat>() == 15);

constexpr std::size_t kLargestMessage = kHeaderSize + kNetMsgMaxSats * SatSize<NetMsgSat>();
using MessageBytes = std::array<std::uint8_t, kLargestMessage>;

auto PutField(le::Writer& w)
{
    return [&w](auto v) { w.Put(v); };
}

auto GetField(le::Reader& r)
{
    return [&r](auto& v) { v = r.Get<std::remove_reference_t<decltype(v)>>(); };
}

template <class M>
std::size_t EncodeCorrections(const M& msg, MessageBytes& out)
{
    NetMsgHeader header = msg.header;
    header.msg = M::kNumber;
    le::Writer w(out.data());
    ForEachHeaderField(header, PutField(w));
    for (int i = 0; i < header.satCount; ++i) ForEachSatField(msg.sats[i], PutField(w));
    return static_cast<std::size_t>(w.Position() - out.data());
}

}  // namespace

bool NetworkMsgFile::Create(const char* path)
{
    Close();
    std::uint8_t bytes[kFileHeaderSize];
    le::Writer w(bytes);
    w.Bytes(reinterpret_cast<const std::uint8_t*>(kMagic), sizeof kMagic);
    w.Put(kVersion);
    if (file_.Create(path) && file_.Write(bytes, sizeof bytes)) return true;
    Close();
    return false;
}

bool NetworkMsgFile::WriteMsg1014(const NetMsg1014* msg)
{
    if (msg == nullptr) return false;
    NetMsg1014 m = *msg;
    m.msg = NetMsg1014::kNumber;
    std::uint8_t bytes[k1014Size];
    le::Writer w(bytes);
    ForEach1014Field(m, PutField(w));
    return file_.Write(bytes, sizeof bytes);
}

bool NetworkMsgFile::WriteHeader(const NetMsgHeader* header)
{
    // Only a head the reader takes: of a 1015-1017, with room for its entries.
    if (header == nullptr || header->msg < NetMsg1015::kNumber || header->msg > NetMsg1017::kNumber ||
        header->satCount > kNetMsgMaxSats)
        return false;
    std::uint8_t bytes[kHeaderSize];
    le::Writer w(bytes);
    ForEachHeaderField(*header, PutField(w));
    return file_.Write(bytes, sizeof bytes);
}

template <class M>
bool NetworkMsgFile::WriteCorrections(const M* msg)
{
    if (msg == nullptr || msg->header.satCount > kNetMsgMaxSats) return false;
    MessageBytes bytes;
    return file_.Write(bytes.data(), EncodeCorrections(*msg, bytes));
}

bool NetworkMsgFile::WriteMsg1015(const NetMsg1015* msg) { return WriteCorrections(msg); }
bool NetworkMsgFile::WriteMsg1016(const NetMsg1016* msg) { return WriteCorrections(msg); }
bool NetworkMsgFile::WriteMsg1017(const NetMsg1017* msg) { return WriteCorrections(msg); }

void NetworkMsgFile::Close()
{
    file_.Close();
    pending_ = 0;
    pushed_ = 0;
}

bool NetworkMsgFile::Open(const char* path)
{
    Close();
    std::uint8_t bytes[kFileHeaderSize];
    if (file_.OpenRead(path) && ReadExactly(bytes, sizeof bytes) &&
        std::memcmp(bytes, kMagic, sizeof kMagic) == 0 && le::Get<std::int16_t>(bytes + sizeof kMagic) == kVersion)
        return true;
    Close();
    return false;
}

bool NetworkMsgFile::ReadExactly(std::uint8_t* bytes, std::size_t n)
{
    return file_.Read(bytes, n) == static_cast<std::int64_t>(n);
}

void NetworkMsgFile::EndReading()
{
    file_.Close();
    pending_ = 0;
}

std::int16_t NetworkMsgFile::PeekMsgNumber()
{
    if (!file_.IsReading()) return -1;
    if (pushed_ != 0) return pushed_;
    if (pending_ != 0) return pending_;
    std::uint8_t bytes[kNumberSize];
    const std::int64_t got = file_.Read(bytes, sizeof bytes);
    if (got == 0) return 0;
    const auto number = le::Get<std::int16_t>(bytes);
    // Zero and below would read as the end of the file or as no file.
    if (got != static_cast<std::int64_t>(sizeof bytes) || number <= 0) {
        EndReading();
        return -1;
    }
    pending_ = number;
    return pending_;
}

bool NetworkMsgFile::ReadMsg1014(NetMsg1014* out)
{
    if (out == nullptr || PeekMsgNumber() != NetMsg1014::kNumber) return false;
    if (pushed_ != 0) {
        *out = pushed1014_;
        pushed_ = 0;
        return true;
    }
    std::uint8_t bytes[k1014Size];
    le::Put(bytes, pending_);
    pending_ = 0;
    if (!ReadExactly(bytes + kNumberSize, sizeof bytes - kNumberSize)) {
        EndReading();
        return false;
    }
    le::Reader r(bytes);
    ForEach1014Field(*out, GetField(r));
    return true;
}

bool NetworkMsgFile::ReadHeader(NetMsgHeader* out)
{
    const std::int16_t number = PeekMsgNumber();
    if (out == nullptr || pushed_ != 0 || number < NetMsg1015::kNumber || number > NetMsg1017::kNumber) return false;
    std::uint8_t bytes[kHeaderSize];
    le::Put(bytes, pending_);
    pending_ = 0;
    if (!ReadExactly(bytes + kNumberSize, sizeof bytes - kNumberSize)) {
        EndReading();
        return false;
    }
    NetMsgHeader header;
    le::Reader r(bytes);
    ForEachHeaderField(header, GetField(r));
    // The records have room for 16 entries.
    if (header.satCount > kNetMsgMaxSats) {
        EndReading();
        return false;
    }
    *out = header;
    return true;
}

template <class M>
bool NetworkMsgFile::ReadCorrections(M* out, const M& pushedCopy)
{
    if (out == nullptr || PeekMsgNumber() != M::kNumber) return false;
    if (pushed_ != 0) {
        *out = pushedCopy;
        pushed_ = 0;
        return true;
    }
    constexpr std::size_t satSize = SatSize<std::remove_extent_t<decltype(M::sats)>>();
    M msg;
    if (!ReadHeader(&msg.header)) return false;
    std::uint8_t bytes[kNetMsgMaxSats * satSize];
    if (!ReadExactly(bytes, msg.header.satCount * satSize)) {
        EndReading();
        return false;
    }
    le::Reader r(bytes);
    for (int i = 0; i < msg.header.satCount; ++i) ForEachSatField(msg.sats[i], GetField(r));
    *out = msg;
    return true;
}

bool NetworkMsgFile::ReadMsg1015(NetMsg1015* out) { return ReadCorrections(out, pushed1015_); }
bool NetworkMsgFile::ReadMsg1016(NetMsg1016* out) { return ReadCorrections(out, pushed1016_); }
bool NetworkMsgFile::ReadMsg1017(NetMsg1017* out) { return ReadCorrections(out, pushed1017_); }

bool NetworkMsgFile::SkipMsg()
{
    const std::int16_t number = PeekMsgNumber();
    if (number <= 0) return false;
    if (pushed_ != 0) {
        pushed_ = 0;
        return true;
    }
    switch (number) {
    case NetMsg1014::kNumber: {
        NetMsg1014 m;
        return ReadMsg1014(&m);
    }
    case NetMsg1015::kNumber: {
        NetMsg1015 m;
        return ReadMsg1015(&m);
    }
    case NetMsg1016::kNumber: {
        NetMsg1016 m;
        return ReadMsg1016(&m);
    }
    case NetMsg1017::kNumber: {
        NetMsg1017 m;
        return ReadMsg1017(&m);
    }
    default:
        // Without the kind there is no length to skip by.
        EndReading();
        return false;
    }
}

template <class M>
bool NetworkMsgFile::Unread(const M* msg, M& pushedCopy)
{
    if (msg == nullptr || pushed_ != 0 || !file_.IsReading()) return false;
    pushedCopy = *msg;
    pushed_ = M::kNumber;
    return true;
}

bool NetworkMsgFile::UnreadMsg1014(const NetMsg1014* msg) { return Unread(msg, pushed1014_); }

bool NetworkMsgFile::UnreadMsg1015(const NetMsg1015* msg)
{
    return msg != nullptr && msg->header.satCount <= kNetMsgMaxSats && Unread(msg, pushed1015_);
}

bool NetworkMsgFile::UnreadMsg1016(const NetMsg1016* msg)
{
    return msg != nullptr && msg->header.satCount <= kNetMsgMaxSats && Unread(msg, pushed1016_);
}

bool NetworkMsgFile::UnreadMsg1017(const NetMsg1017* msg)
{
    return msg != nullptr && msg->header.satCount <= kNetMsgMaxSats && Unread(msg, pushed1017_);
}
