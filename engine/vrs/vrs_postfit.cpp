/*
 * Computes what is left of carrier and code observations once the filter state is taken out, and
 * logs it. The carrier and code entry points of VrsFilt prepare the shared design, build its rows
 * for one base and pass it to SubtractStateAndWrite, which leaves the residuals in the design.
 * Carrier residuals also feed the smoothed tracks. The output streams are one static array for the
 * whole process, reached through Streams().
 */
#include "vrs/vrs_postfit.h"

#include <cstdio>
#include <memory>

#include "vrs/vrs_filt.h"
#include "vrs/vrs_log.h"

namespace {

constexpr int kStreamCount = 4;
// Indexed by the values of VrsPostfitStream, so the order must follow that enum.
constexpr const char* kStreamNames[kStreamCount] = {"carr1.pfr", "carr2.pfr", "code1.pfr", "code2.pfr"};

struct FileCloser {
    // unique_ptr calls its deleter for non-null pointers only, so fclose gets no null here.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using PostfitFile = std::unique_ptr<std::FILE, FileCloser>;

// The owner lives until process exit and closes what is open then.
PostfitFile (&Streams())[kStreamCount]
{
    static PostfitFile streams[kStreamCount];
    return streams;
}

}  // namespace

PostfitTrack::PostfitTrack(double smoothing) : value{}, limit(0.0), alpha(smoothing) {}

void PostfitTrack::Update(int base, int svId, double residual)
{
    double& smoothed = value[base][svId];
    // Moves the stored value by the fraction alpha towards the residual. Tracks start at zero, so
    // with alpha 0.25 a first residual of 0.08 gives 0.02.
    smoothed += (residual - smoothed) * alpha;
}

void VrsOpenPostfitFiles()
{
    // The switch governs opening only; a stream already open goes on taking lines. A stream whose
    // fopen failed stays null and is tried again on the next call.
    if (!VrsIsDebugFiles()) return;
    for (int i = 0; i < kStreamCount; ++i)
        if (!Streams()[i]) Streams()[i].reset(std::fopen(VrsFilePath(kStreamNames[i]).c_str(), "w"));
}

void VrsWritePostfitEpoch(int week, double secondsOfWeek)
{
    VrsOpenPostfitFiles();
    // All four are tested before the first header is written, so the files get the epoch line
    // together or not at all.
    for (const PostfitFile& stream : Streams())
        if (!stream) return;
    for (const PostfitFile& stream : Streams()) std::fprintf(stream.get(), "\n##NewEstimate: %d %g\n", week, secondsOfWeek);
}

void VrsWritePostfitLine(VrsPostfitStream stream, int base, int svId, double residual)
{
    std::FILE* file = Streams()[static_cast<int>(stream)].get();
    if (file != nullptr) std::fprintf(file, "Base: %2d Sat: %2d Pfit: % .6lf\n", base, svId, residual);
}

void VrsClosePostfitFiles()
{
    for (PostfitFile& stream : Streams()) stream.reset();
}

// ------------------------------------------------------------ filter side

namespace {

// Rows of the base against x, then the residual lines; the design keeps the
// residuals for the caller.
void SubtractStateAndWrite(VrsFilt& filt, int base, VrsPostfitStream stream)
{
    VrsDesign& design = filt.design;
    design.residuals.SubtractProduct(design.H, filt.space.x);
    VrsOpenPostfitFiles();
    // Rows follow ascending satellite number without gaps, so row advances only for satellites in
    // the set: with 3 and 7 present, residual 1 belongs to 7.
    unsigned row = 0;
    for (int s = 0; s < kVrsSatCount; ++s)
        if (design.rowSats.Contains(s)) VrsWritePostfitLine(stream, base, s, design.residuals[row++]);
}

int PostfitCarrier(VrsFilt& filt, int signal, const VrsSatSet& sats, double* values, const VrsRowModel& model,
                   int base)
{
    const int n = sats.Count();
    if (n == 0 || !VrsValidBase(base)) return 0;
    // Comes before Prepare, so that the design receives the values after the fixed integers have
    // been handled.
    if (signal == 0) filt.space.SubtractFixedL1(base, values, sats);
    else filt.space.SubtractFixedL2(base, values, sats);
    VrsDesign& design = filt.design;
    design.Prepare(sats, static_cast<int>(filt.space.P.dim()), values);
    design.BuildCarrierRowsAt(filt.space, base, signal, model);
    SubtractStateAndWrite(filt, base, signal == 0 ? VrsPostfitStream::kCarrier1 : VrsPostfitStream::kCarrier2);
    // The residuals must be read before the next Prepare, since every base and signal shares this
    // design.
    PostfitTrack& track = signal == 0 ? filt.postfitL1 : filt.postfitL2;
    unsigned row = 0;
    for (int s = 0; s < kVrsSatCount; ++s)
        if (sats.Contains(s)) track.Update(base, s, design.residuals[row++]);
    return n;
}

}  // namespace

int VrsFilt::PostfitL1Carrier(const VrsSatSet& sats, double* values, const double* tropoMap,
                              const double* orbitPartials, const double* posPartials, const double* ionoCoeffs,
                              int base)
{
    return PostfitCarrier(*this, 0, sats, values, {tropoMap, orbitPartials, posPartials, ionoCoeffs}, base);
}

int VrsFilt::PostfitL2Carrier(const VrsSatSet& sats, double* values, const double* tropoMap,
                              const double* orbitPartials, const double* posPartials, const double* ionoCoeffs,
                              int base)
{
    return PostfitCarrier(*this, 1, sats, values, {tropoMap, orbitPartials, posPartials, ionoCoeffs}, base);
}

// Unlike the carrier path, this has no fixed integers to subtract and updates no smoothed track;
// the residuals stay in design. An empty set or invalid base returns 0 before design is touched.
int VrsFilt::PostfitCode(const VrsSatSet& sats, const double* values, const double* tropoMap,
                         const double* orbitPartials, const double* posPartials, const double* ionoCoeffs, int base,
                         bool withIono, int signal)
{
    const int n = sats.Count();
    if (n == 0 || !VrsValidBase(base)) return 0;
    design.Prepare(sats, static_cast<int>(space.P.dim()), values);
    design.BuildCodeRowsAt(space, base, signal, withIono, {tropoMap, orbitPartials, posPartials, ionoCoeffs});
    SubtractStateAndWrite(*this, base, signal == 0 ? VrsPostfitStream::kCode1 : VrsPostfitStream::kCode2);
    return n;
}
