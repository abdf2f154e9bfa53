#include "foundation/precise_ephemeris.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kCentre = PolyInterpolator::kHalf;   // sample 8 of 0..16
constexpr double kTimeSlack = 1e-3;                 // s: epochs that are the same instant
constexpr double kCoverSlack = 1e-4;                // s: the current fit serves this far beyond its span
// An edge window serves the data's whole span from the kEdgePoints samples
// at the edge: off its centre the degree-16 polynomial multiplies the
// samples' rounding by up to 930 in the outermost interval and 79 in the
// next (SP3's 1 mm becomes centimetres), the degree-10 one by at most 30
// and 6, and at 15 min spacing its own error on an orbit stays below 0.1 mm.
constexpr double kEdgeSlack = 0.5;                  // s: a request this close to the data's ends still counts

// The signals of an epoch at the products' first epoch left the satellites a
// tenth of a second before it: the span reaches that far beyond both ends.
bool OutsideSpan(const GpsTime& t, const GpsTime& start, const GpsTime& end)
{
    return start - t > kEdgeSlack || t - end > kEdgeSlack;
}

// Lagrange basis polynomial i of the nodes first .. first + kEdgePoints - 1
// at x, without node skip (skip < 0) or with node skip left out of the product.
double Basis(double x, int first, int i, int skip)
{
    double v = 1.0;
    for (int j = 0; j < kEdgePoints; ++j)
        if (j != i && j != skip) v *= (x - (first + j)) / static_cast<double>(i - j);
    return v;
}

bool Put3(SampleVector& v, double a, double b, double c)
{
    if (!v.data || v.offset < 0 || v.capacity - v.offset < 3) return false;
    v.data[v.offset] = a;
    v.data[v.offset + 1] = b;
    v.data[v.offset + 2] = c;
    return true;
}

// The first file holding the satellite within one interval of t; `held`
// tells whether any file holds it at all.
PreciseFile* PrimaryFile(const std::vector<std::unique_ptr<PreciseFile>>& files, int number, const GpsTime& t,
                         bool* held)
{
    for (const auto& f : files) {
        if (!f->satellites.Contains(number)) continue;
        *held = true;
        if (f->firstEpoch - t > f->interval || t - f->lastEpoch > f->interval) continue;
        return f.get();
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- polynomial

bool PolyInterpolator::FitWindow(int b)
{
    if (b < 0 || samples.Count() < kPoints || b > samples.Count() - kPoints) return false;
    const int c = b + kHalf;
    double even[kHalf], odd[kHalf];
    for (int i = 1; i <= kHalf; ++i) {
        even[i - 1] = (samples[c - i] + samples[c + i] - 2.0 * samples[c]) / (2.0 * i * i);
        odd[i - 1] = (samples[c + i] - samples[c - i]) / (2.0 * i);
    }
    coefficients[0] = samples[c];
    SampleVector coef{coefficients, kPoints, kHalf + 1, kHalf};
    Fit(SampleVector{even, kHalf, 0, kHalf}, coef);
    coef.offset = 1;
    Fit(SampleVector{odd, kHalf, 0, kHalf}, coef);
    return true;
}

// P(tau) = c0 + sum c_k tau^(2k-1) + sum c_(8+k) tau^(2k), tau from the centre sample.
double PolyInterpolator::Evaluate(double x) const
{
    const double tau = x - kCentre;
    double v = coefficients[0];
    double p = tau;
    for (int k = 1; k <= kHalf; ++k) {
        v += coefficients[k] * p;
        p *= tau;
        v += coefficients[kHalf + k] * p;
        p *= tau;
    }
    return v;
}

double PolyInterpolator::Derivative(double x) const
{
    const double tau = x - kCentre;
    double v = coefficients[1];
    double p = tau;   // tau^(m-1) for the term of power m
    for (int m = 2; m <= 2 * kHalf; ++m) {
        const int k = m / 2;
        const double c = (m % 2 == 1) ? coefficients[k + 1] : coefficients[kHalf + k];
        v += m * c * p;
        p *= tau;
    }
    return v;
}

double PolyInterpolator::EdgeValue(double x, int first) const
{
    double v = 0.0;
    for (int i = 0; i < kEdgePoints; ++i) v += Basis(x, first, i, -1) * samples[first + i];
    return v;
}

// d/dx of basis i is the sum over the other nodes k of the product without
// node k, divided by (i - k).
double PolyInterpolator::EdgeDerivative(double x, int first) const
{
    double v = 0.0;
    for (int i = 0; i < kEdgePoints; ++i) {
        double d = 0.0;
        for (int k = 0; k < kEdgePoints; ++k)
            if (k != i) d += Basis(x, first, i, k) / static_cast<double>(i - k);
        v += d * samples[first + i];
    }
    return v;
}

void PolyInterpolator::Insert(double value, bool append, int i)
{
    if (append)
        samples.Add(value);
    else
        samples.InsertAt(i, value);
}

void PolyInterpolator::DropSamples(int k)
{
    if (k == 0) {
        samples.Clear();
        return;
    }
    const int n = std::min(std::abs(k), static_cast<int>(samples.Count()));
    for (int j = 0; j < n; ++j) samples.RemoveAt(k > 0 ? 0 : samples.Count() - 1);
}

void EqualStepInterpolator::Fit(const SampleVector& values, SampleVector& coefficients)
{
    constexpr int n = kHalf;
    double u[n], a[n], q[n] = {};
    for (int j = 0; j < n; ++j) {
        u[j] = static_cast<double>((j + 1) * (j + 1));
        a[j] = values.data[values.offset + j];
    }
    // Newton divided differences, then the Newton form expanded into powers of u.
    for (int k = 1; k < n; ++k)
        for (int j = n - 1; j >= k; --j) a[j] = (a[j] - a[j - 1]) / (u[j] - u[j - k]);
    q[0] = a[n - 1];
    for (int k = n - 2, deg = 0; k >= 0; --k, ++deg) {
        for (int i = deg + 1; i >= 1; --i) q[i] = q[i - 1] - u[k] * q[i];
        q[0] = a[k] - u[k] * q[0];
    }
    for (int k = 0; k < n; ++k) coefficients.data[coefficients.offset + k] = q[k];
}

// ---------------------------------------------------------------- one satellite

SatInterpolator::SatInterpolator(double interval, int number, int mode)
    : interval(interval), number(number), mode(mode)
{
    if (mode != 1) {
        x = std::make_unique<EqualStepInterpolator>();
        y = std::make_unique<EqualStepInterpolator>();
        z = std::make_unique<EqualStepInterpolator>();
    }
    if (mode != 3) clock = std::make_unique<EqualStepInterpolator>();
}

void SatInterpolator::StoreSample(const PreciseSample& s, bool append, int i)
{
    if (x) {
        const double* p = s.position.data + s.position.offset;
        x->Insert(p[0], append, i);
        y->Insert(p[1], append, i);
        z->Insert(p[2], append, i);
    }
    if (clock) clock->Insert(s.clock, append, i);
}

void SatInterpolator::DropSamples(int k)
{
    for (PolyInterpolator* p : {x.get(), y.get(), z.get(), clock.get()})
        if (p) p->DropSamples(k);
    fitted = false;
}

int SatInterpolator::Held() const { return x ? x->samples.Count() : clock->samples.Count(); }

bool SatInterpolator::Fit()
{
    const bool clockOk = clock ? clock->FitWindow(0) : false;
    fitted = x ? (x->FitWindow(0) && y->FitWindow(0) && z->FitWindow(0)) : clockOk;
    return fitted;
}

bool SatInterpolator::Covers(const GpsTime& t) const
{
    if (!fitted || status != kPreciseOk) return false;
    const GpsTime fitStart = windowStart + (kCentre - 1) * interval;
    return t + kCoverSlack >= fitStart && fitStart + interval >= t - kCoverSlack;
}

int SatInterpolator::EdgeFirst() const
{
    if (status == kPreciseNearStart) return 0;
    if (status == kPreciseNearEnd) return kMaxInterpolationOrder - kEdgePoints;
    return -1;
}

void SatInterpolator::EvaluatePosition(const GpsTime& t, SampleVector& out) const
{
    if (!x) return;
    const double a = (t - windowStart) / interval;
    const int e = EdgeFirst();
    if (e >= 0)
        Put3(out, x->EdgeValue(a, e), y->EdgeValue(a, e), z->EdgeValue(a, e));
    else
        Put3(out, x->Evaluate(a), y->Evaluate(a), z->Evaluate(a));
}

void SatInterpolator::EvaluateVelocity(const GpsTime& t, SampleVector& out) const
{
    if (!x) return;
    const double a = (t - windowStart) / interval;
    const int e = EdgeFirst();
    if (e >= 0)
        Put3(out, x->EdgeDerivative(a, e) / interval, y->EdgeDerivative(a, e) / interval,
             z->EdgeDerivative(a, e) / interval);
    else
        Put3(out, x->Derivative(a) / interval, y->Derivative(a) / interval, z->Derivative(a) / interval);
}

// A satellite clock wanders between its samples rather than following a
// smooth curve: a polynomial through many samples swings by metres between
// them near the data's ends, and its slope at a node is off by centimetres
// at the signals' transmission times. Only the two samples around t count.
double SatInterpolator::EvaluateClock(const GpsTime& t) const
{
    if (!clock) return 0.0;
    const int n = static_cast<int>(clock->samples.Count());
    if (n < 2) return 0.0;
    const double a = (t - windowStart) / interval;
    const int i = std::clamp(static_cast<int>(std::floor(a)), 0, n - 2);
    const double lo = clock->samples[i], hi = clock->samples[i + 1];
    return lo + (a - i) * (hi - lo);
}

// ---------------------------------------------------------------- manager

PreciseEphemeris::PreciseEphemeris(int m, int o) { Init(m, o); }

PreciseEphemeris::~PreciseEphemeris() = default;

bool PreciseEphemeris::Init(int m, int o)
{
    if (o > kMaxInterpolationOrder) return false;
    mode = m;
    order = o;
    spanStart = GpsTime(0, 0.0);
    spanEnd = GpsTime(0, 0.0);
    files.clear();
    windows_.clear();
    current_ = nullptr;
    return true;
}

int PreciseEphemeris::AddFile(std::unique_ptr<PreciseFile> file)
{
    if (!file || (!file->isOpen && !file->Open())) return kPreciseCannotOpen;
    const int r = file->ReadHeader();
    file->Close();
    if (r < kPreciseOk) return r;
    if (r == kPreciseNoClock && mode == 1) return kPreciseNoClock;
    // One epoch, or no spacing: nothing to interpolate between.
    if (file->epochCount < 2 || !(file->interval > 0.0)) return kPreciseNoInterpolation;
    if (files.empty()) {
        spanStart = file->firstEpoch;
        spanEnd = file->lastEpoch;
    } else {
        if (file->firstEpoch < spanStart) spanStart = file->firstEpoch;
        if (file->lastEpoch > spanEnd) spanEnd = file->lastEpoch;
    }
    files.push_back(std::move(file));
    return kPreciseOk;
}

PreciseEphemeris::Source PreciseEphemeris::FindSource(int number, const GpsTime& at, double step,
                                                      const PreciseFile* preferred) const
{
    const auto supplies = [&](const PreciseFile* f, Source* s) {
        if (!f->satellites.Contains(number) || std::fabs(f->interval - step) > 1e-6) return false;
        if (at < f->firstEpoch - kTimeSlack || at > f->lastEpoch + kTimeSlack) return false;
        const double k = std::round((at - f->firstEpoch) / step);
        if (k < 0 || k >= f->epochCount || std::fabs(at - f->EpochTime(static_cast<int>(k))) > kTimeSlack ||
            !f->HasEpoch(static_cast<int>(k)) || f->IsMarkedMissing(number, static_cast<int>(k)))
            return false;
        s->file = const_cast<PreciseFile*>(f);
        s->epoch = static_cast<int>(k);
        return true;
    };
    Source s;
    if (preferred && supplies(preferred, &s)) return s;
    for (const auto& f : files)
        if (f.get() != preferred && supplies(f.get(), &s)) return s;
    return Source{};
}

int PreciseEphemeris::ReadSample(const Source& s, int number, PreciseSample* out)
{
    if (!s.file) return kPreciseReadFailed;
    if (!s.file->isOpen && !s.file->Open()) return kPreciseCannotOpen;
    ++samplesRead_;
    return s.file->ReadEpoch(s.epoch, number, out);
}

int PreciseEphemeris::LoadWindow(SatInterpolator& w, int number, const GpsTime& start, double step,
                                 const PreciseFile* primary)
{
    int first = 0, count = kMaxInterpolationOrder;
    bool append = true;
    if (w.Held() == kMaxInterpolationOrder && std::fabs(w.interval - step) < 1e-6) {
        const double k = (start - w.windowStart) / step;
        const double kr = std::round(k);
        if (std::fabs(k - kr) * step < kTimeSlack && std::fabs(kr) < kMaxInterpolationOrder) {
            const int shift = static_cast<int>(kr);
            if (shift == 0) return kPreciseOk;
            w.DropSamples(shift);
            // Forward: the new samples go to the end; backward: to the front.
            first = shift > 0 ? kMaxInterpolationOrder - shift : 0;
            count = std::abs(shift);
            append = shift > 0;
        } else {
            w.DropSamples(0);
        }
    } else {
        w.DropSamples(0);
    }
    w.interval = step;
    w.windowStart = start;
    for (int j = 0; j < count; ++j) {
        double xyz[3] = {};
        PreciseSample sample;
        sample.position = SampleVector{xyz, 3, 0, 3};
        const Source s = FindSource(number, start + (first + j) * step, step, primary);
        const int r = ReadSample(s, number, &sample);
        if (r < kPreciseOk) {
            w.DropSamples(0);
            return r;
        }
        w.StoreSample(sample, append, j);
    }
    return kPreciseOk;
}

int PreciseEphemeris::Prepare(int number, const GpsTime& t)
{
    if (files.empty()) return kPreciseNoFile;
    if (order != kMaxInterpolationOrder) return kPreciseNoInterpolation;
    if (OutsideSpan(t, spanStart, spanEnd)) return kPreciseOutsideSpan;
    if (number < 1 || number > kProductTableSize) return kPreciseNoSatellite;

    if (static_cast<int>(windows_.size()) <= number) windows_.resize(static_cast<std::size_t>(number) + 1);
    SatInterpolator* w = windows_[static_cast<std::size_t>(number)].get();
    if (w && w->Covers(t)) {
        current_ = w->file;
        return kPreciseOk;
    }

    bool held = false;
    PreciseFile* primary = PrimaryFile(files, number, t, &held);
    if (!primary) return held ? kPreciseOutsideSpan : kPreciseNoSatellite;
    current_ = primary;
    const double step = primary->interval;

    // The run of epochs around t that the files supply without a gap; the
    // window is centred on t when the run allows it, else it lies at the
    // run's edge.
    const int last = primary->epochCount - 1;
    const double at = std::floor((t - primary->firstEpoch) / step);
    const int idx = static_cast<int>(std::clamp(at, -1.0, static_cast<double>(last) + 1.0));
    const int anchor = std::clamp(idx, 0, last);
    const auto available = [&](int g) {
        return FindSource(number, primary->EpochTime(g), step, primary).file != nullptr;
    };
    if (!available(anchor)) return kPreciseNoInterpolation;
    int lo = anchor, hi = anchor;
    while (lo > anchor - (kMaxInterpolationOrder - 1) && available(lo - 1)) --lo;
    while (hi < anchor + (kMaxInterpolationOrder - 1) && available(hi + 1)) ++hi;
    if (hi - lo + 1 < kMaxInterpolationOrder) return kPreciseNoInterpolation;
    const int base = idx - (kCentre - 1);
    int status = kPreciseOk, startIndex = base;
    if (base < lo) {
        status = kPreciseNearStart;
        startIndex = lo;
    } else if (base + kMaxInterpolationOrder - 1 > hi) {
        status = kPreciseNearEnd;
        startIndex = hi - (kMaxInterpolationOrder - 1);
    }
    if (status != kPreciseOk) {
        const double a = (t - primary->EpochTime(startIndex)) * (1.0 / step);
        const double slack = kEdgeSlack / step;
        if (a < -slack || a > kMaxInterpolationOrder - 1 + slack) return kPreciseNoInterpolation;
    }

    if (!w) {
        windows_[static_cast<std::size_t>(number)] = std::make_unique<SatInterpolator>(step, number, mode);
        w = windows_[static_cast<std::size_t>(number)].get();
    }
    const bool same = w->fitted && w->Held() == kMaxInterpolationOrder &&
                      std::fabs(w->windowStart - primary->EpochTime(startIndex)) < kTimeSlack &&
                      std::fabs(w->interval - step) < 1e-6;
    if (!same) {
        const int r = LoadWindow(*w, number, primary->EpochTime(startIndex), step, primary);
        if (r < kPreciseOk) return r;
        if (!w->Fit()) return kPreciseNoInterpolation;
    }
    w->status = status;
    w->file = primary;
    return status;
}

int PreciseEphemeris::GetPosition(int number, const GpsTime& t, SampleVector& out)
{
    if (mode == 1) return kPreciseNoSatellite;
    const int r = Prepare(number, t);
    if (r >= kPreciseOk) windows_[static_cast<std::size_t>(number)]->EvaluatePosition(t, out);
    return r;
}

int PreciseEphemeris::GetVelocity(int number, const GpsTime& t, SampleVector& out)
{
    if (mode == 1) return kPreciseNoSatellite;
    const int r = Prepare(number, t);
    if (r >= kPreciseOk) windows_[static_cast<std::size_t>(number)]->EvaluateVelocity(t, out);
    return r;
}

// A clock needs only the two samples around t, so a missing clock record
// costs the two intervals beside it, not the sixteen a window would lose.
int PreciseEphemeris::ClockBetweenSamples(int number, const GpsTime& t, double& out)
{
    if (files.empty()) return kPreciseNoFile;
    if (order != kMaxInterpolationOrder) return kPreciseNoInterpolation;
    if (OutsideSpan(t, spanStart, spanEnd)) return kPreciseOutsideSpan;
    if (number < 1 || number > kProductTableSize) return kPreciseNoSatellite;
    bool held = false;
    PreciseFile* primary = PrimaryFile(files, number, t, &held);
    if (!primary) return held ? kPreciseOutsideSpan : kPreciseNoSatellite;
    const double step = primary->interval;
    const double g = std::floor((t - primary->firstEpoch) / step);
    // The interval holding t; a time within the slack of a node may also
    // take the interval on that node's other side (a file's last epoch).
    const double tries[3] = {g, g - 1.0, g + 1.0};
    int r = kPreciseNoInterpolation;
    for (double k : tries) {
        const GpsTime t0 = primary->firstEpoch + k * step;
        const double a = (t - t0) / step;
        if (a < -kEdgeSlack / step || a > 1.0 + kEdgeSlack / step) continue;
        double xyz[2][3] = {};
        PreciseSample s0, s1;
        s0.position = SampleVector{xyz[0], 3, 0, 3};
        s1.position = SampleVector{xyz[1], 3, 0, 3};
        const Source a0 = FindSource(number, t0, step, primary);
        const Source a1 = FindSource(number, t0 + step, step, primary);
        if (!a0.file || !a1.file) continue;
        r = ReadSample(a0, number, &s0);
        if (r >= kPreciseOk) r = ReadSample(a1, number, &s1);
        if (r < kPreciseOk) continue;
        current_ = a0.file;
        out = s0.clock + a * (s1.clock - s0.clock);
        return kPreciseOk;
    }
    return r;
}

int PreciseEphemeris::GetClock(int number, const GpsTime& t, double& out)
{
    if (mode == 3) return kPreciseNoClock;
    if (mode == 1) return ClockBetweenSamples(number, t, out);
    const int r = Prepare(number, t);
    if (r >= kPreciseOk) out = windows_[static_cast<std::size_t>(number)]->EvaluateClock(t);
    return r;
}
