/*
 * Converts ephemeris records between their packed structs and the little-endian bytes of the
 * files, and reads a record's transmission time. The satellite number chooses one of three layouts
 * in both directions, so it must be known before the body is touched. Each layout is one macro
 * list of fields that the encoder and the decoder both expand, which keeps the two in step.
 */
#include "foundation/ephemeris_records.h"

#include <cstring>

#include "foundation/byte_order.h"

// Field lists in stored order; one list drives both directions.
#define NEP_GPS_EPHEMERIS_FIELDS(F)                                                                          \
    F(wn) F(tow) F(tgd) F(iodc) F(toc) F(af2) F(af1) F(af0) F(iode) F(deltaN) F(m0) F(e) F(sqrtA) F(toe)     \
    F(cic) F(crc) F(cis) F(crs) F(cuc) F(cus) F(omega0) F(omega) F(i0) F(omegaDot) F(idot) F(accuracy)       \
    F(health) F(reserved)
// The array reserved is not in the list: health ends at byte 122, and both functions move the last
// six bytes with Bytes to complete the 128.
#define NEP_GLO_EPHEMERIS_FIELDS(F)                                                                          \
    F(week) F(tow) F(dayOfFourYears) F(tk) F(tb) F(tauN) F(gammaN) F(tauC) F(x) F(y) F(z) F(vx) F(vy) F(vz)  \
    F(ax) F(ay) F(az) F(frequencyL1) F(channel) F(age) F(health)
// agf1 ends at byte 92; the 36 bytes of reserved follow separately.
#define NEP_GEO_EPHEMERIS_FIELDS(F)                                                                          \
    F(week) F(tow) F(iodn) F(ura) F(t0) F(x) F(y) F(z) F(vx) F(vy) F(vz) F(ax) F(ay) F(az) F(agf0) F(agf1)

namespace {

void EncodeGps(const GpsEphemeris& e, uint8_t* out)
{
    le::Writer w(out);
#define NEP_PUT(f) w.Put(e.f);
    NEP_GPS_EPHEMERIS_FIELDS(NEP_PUT)
}

void EncodeGlo(const GloEphemeris& e, uint8_t* out)
{
    le::Writer w(out);
    NEP_GLO_EPHEMERIS_FIELDS(NEP_PUT)
    w.Bytes(e.reserved, sizeof e.reserved);
}

void EncodeGeo(const GeoEphemeris& e, uint8_t* out)
{
    le::Writer w(out);
    NEP_GEO_EPHEMERIS_FIELDS(NEP_PUT)
    w.Bytes(e.reserved, sizeof e.reserved);
#undef NEP_PUT
}

// decltype names the member's declared type, so Get reads the width that Put wrote. The result is
// assigned by value because a packed member must not be bound to a reference.
#define NEP_GET(f) e.f = r.Get<decltype(e.f)>();

void DecodeGps(const uint8_t* in, GpsEphemeris& e)
{
    le::Reader r(in);
    NEP_GPS_EPHEMERIS_FIELDS(NEP_GET)
}

void DecodeGlo(const uint8_t* in, GloEphemeris& e)
{
    le::Reader r(in);
    NEP_GLO_EPHEMERIS_FIELDS(NEP_GET)
    r.Bytes(e.reserved, sizeof e.reserved);
}

void DecodeGeo(const uint8_t* in, GeoEphemeris& e)
{
    le::Reader r(in);
    NEP_GEO_EPHEMERIS_FIELDS(NEP_GET)
    r.Bytes(e.reserved, sizeof e.reserved);
}

#undef NEP_GET

} // namespace

void EncodeEphemerisBody(const EphemerisRecord& r, uint8_t out[kEphemerisBodySize])
{
    switch (SatNumber::FromNumber(r.sat).system()) {
    case kSystemGps: EncodeGps(r.gps, out); break;
    case kSystemGlonass: EncodeGlo(r.glo, out); break;
    case kSystemSbas: EncodeGeo(r.geo, out); break;
    default: std::memcpy(out, r.body, kEphemerisBodySize); break;
    }
}

bool DecodeEphemerisBody(int sat, const uint8_t in[kEphemerisBodySize], EphemerisRecord* out)
{
    out->sat = sat;
    switch (SatNumber::FromNumber(sat).system()) {
    case kSystemGps: DecodeGps(in, out->gps); return true;
    case kSystemGlonass: DecodeGlo(in, out->glo); return true;
    case kSystemSbas: DecodeGeo(in, out->geo); return true;
    default: std::memcpy(out->body, in, kEphemerisBodySize); return false;
    }
}

void EncodeEphemerisRecord(const EphemerisRecord& r, uint8_t out[kEphemerisRecordSize])
{
    le::Put<int32_t>(out, r.sat);
    EncodeEphemerisBody(r, out + 4);
}

bool DecodeEphemerisRecord(const uint8_t in[kEphemerisRecordSize], EphemerisRecord* out)
{
    // Bytes 0-3 hold sat and are needed first, as they choose the layout of bytes 4-131.
    return DecodeEphemerisBody(le::Get<int32_t>(in), in + 4, out);
}

GpsTime TransmissionTime(const EphemerisRecord& r)
{
    switch (SatNumber::FromNumber(r.sat).system()) {
    case kSystemGps: return GpsTime(r.gps.wn, r.gps.tow);
    case kSystemGlonass: return GpsTime(r.glo.week, r.glo.tow);
    case kSystemSbas: return GpsTime(r.geo.week, r.geo.tow);
    default: return GpsTime();
    }
}
