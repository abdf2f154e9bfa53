#pragma once

// Fixed-capacity vectors and matrices of the VRS network filter, and the one
// last-in first-out arena their large temporaries come from.  Capacities are
// template parameters; nothing here allocates from the heap.  Every shape or
// capacity error is an always-on check that names its expression.
//
// Storage is chosen by a policy: InlineStore keeps the elements inside the
// object, PoolStore takes the full capacity from the arena on construction and
// gives it back on destruction.  Pool-backed objects must therefore die in the
// reverse order of their construction.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "vrs/vrs_check.h"
#include "vrs/vrs_dump_switch.h"

inline constexpr const char* kVrsTmatrixUnit = "VrsTmatrix";
inline constexpr double kVrsPivotTiny = 1e-15;

// ---------------------------------------------------------------- the arena

struct TmatrixPool {
    static constexpr std::ptrdiff_t kCapacity = 16000000;  // doubles
    static double* Begin();
    static double* End();
    // Doubles in use now, and the most in use since the last ResetPeak.
    static std::ptrdiff_t InUse();
    static std::ptrdiff_t Peak();
    static void ResetPeak();
};

// The arena's current top; blocks advance and restore it through this.
double*& curPtr();
bool checkAvailMem(std::ptrdiff_t size);
// When on, released blocks are filled with NaN so a read of freed arena memory
// shows up in results (tests switch it on).
void SetPoolPoisoning(bool on);

struct TpoolBlock {
    explicit TpoolBlock(int size);
    ~TpoolBlock();
    TpoolBlock(const TpoolBlock&) = delete;
    TpoolBlock& operator=(const TpoolBlock&) = delete;

    std::int32_t saved_size;
    double* p;
};

// ---------------------------------------------------------------- storage

template <unsigned limit>
class Tarray {
public:
    explicit Tarray(std::size_t size)
    {
        VRS_CHECK(size <= limit, "size <= limit", kVrsTmatrixUnit, 54);
    }
    Tarray(const Tarray&) = delete;
    Tarray& operator=(const Tarray&) = delete;
    double* data() { return values_; }
    const double* data() const { return values_; }

private:
    double values_[limit];
};

template <unsigned limit>
class TpoolArray {
public:
    explicit TpoolArray(std::size_t size) : block_(static_cast<int>(size)) {}
    double* data() { return block_.p; }
    const double* data() const { return block_.p; }

private:
    TpoolBlock block_;
};

struct InlineStore {
    template <unsigned limit>
    using Buffer = Tarray<limit>;
};
struct PoolStore {
    template <unsigned limit>
    using Buffer = TpoolArray<limit>;
};

template <unsigned n_limit, class Store = InlineStore>
class Tvector;
template <unsigned n_limit>
using TpoolVector = Tvector<n_limit, PoolStore>;
template <unsigned max_rows, unsigned max_cols, class Store = InlineStore>
class Tmatrix;
template <unsigned max_dim, class Store = InlineStore>
class TsymMatrix;

// ---------------------------------------------------------------- Tvector

template <unsigned n_limit, class Store>
class Tvector {
public:
    explicit Tvector(int n = 0) : store_(n_limit) { Resize(n < 0 ? SIZE_MAX : static_cast<std::size_t>(n)); }
    // A copy takes its own storage; no pool-backed copy shares a block.
    Tvector(const Tvector& other) : store_(n_limit) { CopyConstruct(other); }
    template <unsigned m, class S>
    explicit Tvector(const Tvector<m, S>& other) : store_(n_limit) { CopyConstruct(other); }

    Tvector& operator=(const Tvector& other) { return Assign(other); }
    template <unsigned m, class S>
    Tvector& operator=(const Tvector<m, S>& other) { return Assign(other); }

    unsigned dim() const { return n_; }
    double* begin() { return store_.data(); }
    double* end() { return store_.data() + n_; }
    const double* begin() const { return store_.data(); }
    const double* end() const { return store_.data() + n_; }

    // Shape change used by products and the matrices; contents keep their place.
    void Resize(std::size_t n)
    {
        VRS_CHECK(n <= n_limit, "dim() <= n_limit", kVrsTmatrixUnit, 267);
        n_ = static_cast<unsigned>(n);
    }

    double& operator[](unsigned i)
    {
        VRS_CHECK(i < dim(), "i < dim()", kVrsTmatrixUnit, 274);
        return begin()[i];
    }
    double operator[](unsigned i) const
    {
        VRS_CHECK(i < dim(), "i < dim()", kVrsTmatrixUnit, 281);
        return begin()[i];
    }

    void Fill(double x) { std::fill(begin(), end(), x); }
    void CopyFrom(const double* a) { std::copy(a, a + n_, begin()); }

    template <unsigned m, class S>
    Tvector& operator+=(const Tvector<m, S>& other)
    {
        VRS_CHECK(dim() == other.dim(), "dim() == other.dim()", kVrsTmatrixUnit, 232);
        for (unsigned i = 0; i < n_; ++i) begin()[i] += other.begin()[i];
        return *this;
    }
    template <unsigned m, class S>
    Tvector& operator-=(const Tvector<m, S>& other)
    {
        VRS_CHECK(dim() == other.dim(), "dim() == other.dim()", kVrsTmatrixUnit, 244);
        for (unsigned i = 0; i < n_; ++i) begin()[i] -= other.begin()[i];
        return *this;
    }

    template <unsigned m, class S>
    void ScaleBy(const Tvector<m, S>& D)
    {
        VRS_CHECK(D.dim() == dim(), "D.dim() == dim()", kVrsTmatrixUnit, 315);
        for (unsigned i = 0; i < n_; ++i) begin()[i] *= D.begin()[i];
    }

    // Pairs (s + i, s + n + i) go through [[diag[i], right[i]], [left[i], diag[n + i]]].
    template <class D, class L, class R>
    void ApplyBlockTransition(const D& diag, const L& left, const R& right, unsigned start_index)
    {
        VRS_CHECK((diag.dim() / 2) == left.dim(), "(diag.dim() / 2) == left.dim()", kVrsTmatrixUnit, 290);
        VRS_CHECK(left.dim() == right.dim(), "left.dim() == right.dim()", kVrsTmatrixUnit, 291);
        VRS_CHECK(dim() >= (start_index + diag.dim()), "dim() >= (start_index + diag.dim())", kVrsTmatrixUnit, 292);
        const unsigned n = left.dim();
        double* x = begin() + start_index;
        for (unsigned i = 0; i < n; ++i) {
            const double x1 = x[i];
            const double x2 = x[n + i];
            x[i] = diag.begin()[i] * x1 + right.begin()[i] * x2;
            x[n + i] = left.begin()[i] * x1 + diag.begin()[n + i] * x2;
        }
    }

    template <unsigned d, class S1, unsigned m, class S2>
    void SetProduct(const TsymMatrix<d, S1>& P, const Tvector<m, S2>& v)
    {
        VRS_CHECK(P.dim() == v.dim(), "P.dim() == v.dim()", kVrsTmatrixUnit, 328);
        Resize(P.dim());
        const double* x = v.begin();
        for (unsigned i = 0; i < n_; ++i) {
            const double* row = P.RowData(i);
            double sum = 0.0;
            for (unsigned j = 0; j <= i; ++j) sum += row[j] * x[j];
            for (unsigned j = i + 1; j < n_; ++j) sum += P.RowData(j)[i] * x[j];
            begin()[i] = sum;
        }
    }

    template <unsigned r, unsigned c, class S1, unsigned m, class S2>
    void SetProduct(const Tmatrix<r, c, S1>& K, const Tvector<m, S2>& v)
    {
        VRS_CHECK(K.ncols() == v.dim(), "K.ncols() == v.dim()", kVrsTmatrixUnit, 348);
        Resize(K.nrows());
        for (unsigned i = 0; i < n_; ++i) {
            const double* row = K.RowData(i);
            double sum = 0.0;
            for (unsigned j = 0; j < K.ncols(); ++j) sum += row[j] * v.begin()[j];
            begin()[i] = sum;
        }
    }

    void RemoveAt(unsigned index)
    {
        VRS_CHECK(index < dim(), "index < dim()", kVrsTmatrixUnit, 384);
        std::copy(begin() + index + 1, end(), begin() + index);
        --n_;
    }

    // The value goes to index clamped to [0, dim()]; the vector grows by one.
    void InsertAt(int index, const double* value)
    {
        const unsigned at = static_cast<unsigned>(std::clamp<long long>(index, 0, n_));
        Resize(std::size_t{n_} + 1);
        std::copy_backward(begin() + at, end() - 1, end());
        begin()[at] = *value;
    }

    template <unsigned m, class S>
    double Dot(const Tvector<m, S>& v) const
    {
        VRS_CHECK(dim() == v.dim(), "dim() == v.dim()", kVrsTmatrixUnit, 392);
        double sum = 0.0;
        for (unsigned i = 0; i < n_; ++i) sum += begin()[i] * v.begin()[i];
        return sum;
    }

    // this[j] -= sum over k in [first, last) of H[j][k] * v[k]; last = -1 means H.ncols().
    template <unsigned r, unsigned c, class S1, unsigned m, class S2>
    void SubtractProduct(const Tmatrix<r, c, S1>& H, const Tvector<m, S2>& v, int first = 0, int last = -1)
    {
        VRS_CHECK(dim() == H.nrows(), "dim() == H.nrows()", kVrsTmatrixUnit, 429);
        VRS_CHECK(H.ncols() == v.dim(), "H.ncols() == v.dim()", kVrsTmatrixUnit, 430);
        if (last == -1) last = static_cast<int>(H.ncols());
        VRS_CHECK(first >= 0 && first <= last && last <= static_cast<int>(H.ncols()),
                  "first >= 0 && first <= last && last <= H.ncols()", kVrsTmatrixUnit, 431);
        for (unsigned j = 0; j < n_; ++j) {
            const double* row = H.RowData(j);
            double sum = 0.0;
            for (int k = first; k < last; ++k) sum += row[k] * v.begin()[k];
            begin()[j] -= sum;
        }
    }

private:
    template <class V>
    void CopyConstruct(const V& other)
    {
        Resize(other.dim());
        std::copy(other.begin(), other.end(), begin());
    }
    template <class V>
    Tvector& Assign(const V& other)
    {
        VRS_CHECK(dim() <= other.dim(), "dim() <= other.dim()", kVrsTmatrixUnit, 178);
        if (static_cast<const void*>(&other) != this) std::copy(other.begin(), other.begin() + n_, begin());
        return *this;
    }

    typename Store::template Buffer<n_limit> store_;
    unsigned n_ = 0;
};

// ---------------------------------------------------------------- Tmatrix

template <unsigned max_rows, unsigned max_cols, class Store>
class Tmatrix {
public:
    // Rows start every ncols() elements from the storage begin; row starts are
    // computed rather than tabled so a copy never points into another object.
    Tmatrix(unsigned nrows, unsigned ncols) : storage_(0), _n(nrows), _m(ncols)
    {
        storage_.Resize(std::size_t{nrows} * ncols);
        VRS_CHECK(_n <= max_rows, "_n <= max_rows", kVrsTmatrixUnit, 498);
        VRS_CHECK(_m <= max_cols, "_m <= max_cols", kVrsTmatrixUnit, 499);
    }
    Tmatrix(const Tmatrix& other) : storage_(other.storage_), _n(other._n), _m(other._m) {}
    Tmatrix& operator=(const Tmatrix&) = delete;

    void Resize(unsigned nrows, unsigned ncols)
    {
        VRS_CHECK(nrows <= max_rows, "nrows <= max_rows", kVrsTmatrixUnit, 488);
        VRS_CHECK(ncols <= max_cols, "ncols <= max_cols", kVrsTmatrixUnit, 489);
        storage_.Resize(std::size_t{nrows} * ncols);
        _n = nrows;
        _m = ncols;
    }

    unsigned nrows() const { return _n; }
    unsigned ncols() const { return _m; }
    double* begin() { return storage_.begin(); }
    const double* begin() const { return storage_.begin(); }

    double* operator[](unsigned i)
    {
        VRS_CHECK(i < _n, "i < _n", kVrsTmatrixUnit, 527);
        return RowData(i);
    }
    const double* operator[](unsigned i) const
    {
        VRS_CHECK(i < _n, "i < _n", kVrsTmatrixUnit, 533);
        return RowData(i);
    }
    double& operator()(unsigned i, unsigned j)
    {
        VRS_CHECK(i < _n, "i < _n", kVrsTmatrixUnit, 520);
        VRS_CHECK(j < _m, "j < _m", kVrsTmatrixUnit, 521);
        return RowData(i)[j];
    }
    double operator()(unsigned i, unsigned j) const
    {
        VRS_CHECK(i < _n, "i < _n", kVrsTmatrixUnit, 520);
        VRS_CHECK(j < _m, "j < _m", kVrsTmatrixUnit, 521);
        return RowData(i)[j];
    }

    // this = H * P.
    template <unsigned r, unsigned c, class S1, unsigned d, class S2>
    void SetProduct(const Tmatrix<r, c, S1>& H, const TsymMatrix<d, S2>& P)
    {
        VRS_CHECK(H.ncols() == P.dim(), "H.ncols() == P.dim()", kVrsTmatrixUnit, 553);
        Resize(H.nrows(), H.ncols());
        for (unsigned i = 0; i < _n; ++i) {
            const double* h = H.RowData(i);
            for (unsigned j = 0; j < _m; ++j) {
                double sum = 0.0;
                for (unsigned k = 0; k < H.ncols(); ++k) sum += h[k] * P.Get(k, j);
                RowData(i)[j] = sum;
            }
        }
    }

    // this = H^T * P.
    template <unsigned r, unsigned c, class S1, unsigned d, class S2>
    void SetTransposedProduct(const Tmatrix<r, c, S1>& H, const TsymMatrix<d, S2>& P)
    {
        VRS_CHECK(H.nrows() == P.dim(), "H.nrows() == P.dim()", kVrsTmatrixUnit, 573);
        Resize(H.ncols(), H.nrows());
        for (unsigned i = 0; i < _n; ++i) {
            for (unsigned j = 0; j < _m; ++j) {
                double sum = 0.0;
                for (unsigned k = 0; k < H.nrows(); ++k) sum += H.RowData(k)[i] * P.Get(k, j);
                RowData(i)[j] = sum;
            }
        }
    }

    // this (square, of H1's row count) = H1 * H2.
    template <unsigned r1, unsigned c1, class S1, unsigned r2, unsigned c2, class S2>
    void SetSquareProduct(const Tmatrix<r1, c1, S1>& H1, const Tmatrix<r2, c2, S2>& H2)
    {
        VRS_CHECK(H1.nrows() == H2.ncols(), "H1.nrows() == H2.ncols()", kVrsTmatrixUnit, 618);
        VRS_CHECK(H1.ncols() == H2.nrows(), "H1.ncols() == H2.nrows()", kVrsTmatrixUnit, 619);
        VRS_CHECK(_n == H1.nrows(), "_n == H1.nrows()", kVrsTmatrixUnit, 620);
        VRS_CHECK(_n == _m, "_n == _m", kVrsTmatrixUnit, 621);
        for (unsigned i = 0; i < _n; ++i) {
            for (unsigned j = 0; j < _m; ++j) {
                double sum = 0.0;
                for (unsigned k = 0; k < H1.ncols(); ++k) sum += H1.RowData(i)[k] * H2.RowData(k)[j];
                RowData(i)[j] = sum;
            }
        }
    }

    void RemoveRow(unsigned index)
    {
        VRS_CHECK(index < nrows(), "index < nrows()", kVrsTmatrixUnit, 592);
        std::copy(RowData(index + 1), begin() + std::size_t{_n} * _m, RowData(index));
        Resize(_n - 1, _m);
    }

private:
    template <unsigned, class>
    friend class Tvector;
    template <unsigned, unsigned, class>
    friend class Tmatrix;
    template <unsigned, class>
    friend class TsymMatrix;

    double* RowData(unsigned i) { return storage_.begin() + std::size_t{i} * _m; }
    const double* RowData(unsigned i) const { return storage_.begin() + std::size_t{i} * _m; }

    Tvector<max_rows * max_cols, Store> storage_;
    unsigned _n;
    unsigned _m;
};

// ---------------------------------------------------------------- TsymMatrix

template <unsigned max_dim, class Store>
class TsymMatrix {
public:
    // Packed lower triangle by rows: row i starts i(i+1)/2 after the storage
    // begin, so the first k(k+1)/2 elements are the leading k x k block.
    explicit TsymMatrix(unsigned n = 0) : storage_(0), _n(n)
    {
        storage_.Resize(Packed(n));
        VRS_CHECK(_n <= max_dim, "_n <= max_dim", kVrsTmatrixUnit, 714);
    }
    TsymMatrix(const TsymMatrix& other) : storage_(other.storage_), _n(other._n) {}

    void Resize(unsigned n)
    {
        if (n == _n) return;
        VRS_CHECK(n <= max_dim, "_n <= max_dim", kVrsTmatrixUnit, 714);
        storage_.Resize(Packed(n));
        _n = n;
    }

    unsigned dim() const { return _n; }
    unsigned nrows() const { return _n; }
    unsigned ncols() const { return _n; }
    double* begin() { return storage_.begin(); }
    const double* begin() const { return storage_.begin(); }

    double* operator[](unsigned i)
    {
        VRS_CHECK(i < _n, "i < _n", kVrsTmatrixUnit, 754);
        return RowData(i);
    }
    const double* operator[](unsigned i) const
    {
        VRS_CHECK(i < _n, "i < _n", kVrsTmatrixUnit, 760);
        return RowData(i);
    }
    double& operator()(unsigned i, unsigned j)
    {
        VRS_CHECK(i < _n, "i < _n", kVrsTmatrixUnit, 746);
        VRS_CHECK(j < _n, "j < _n", kVrsTmatrixUnit, 747);
        return Ref(i, j);
    }
    double operator()(unsigned i, unsigned j) const
    {
        VRS_CHECK(i < _n, "i < _n", kVrsTmatrixUnit, 746);
        VRS_CHECK(j < _n, "j < _n", kVrsTmatrixUnit, 747);
        return Get(i, j);
    }

    TsymMatrix& operator=(const TsymMatrix& other) { return Assign(other); }
    template <unsigned d, class S>
    TsymMatrix& operator=(const TsymMatrix<d, S>& other) { return Assign(other); }

    template <unsigned d, class S>
    TsymMatrix& operator+=(const TsymMatrix<d, S>& p)
    {
        VRS_CHECK(_n == p.dim(), "_n == p.dim()", kVrsTmatrixUnit, 1153);
        storage_ += p.storage_;
        return *this;
    }
    template <unsigned d, class S>
    TsymMatrix& operator-=(const TsymMatrix<d, S>& p)
    {
        VRS_CHECK(_n == p.dim(), "_n == p.dim()", kVrsTmatrixUnit, 1146);
        storage_ -= p.storage_;
        return *this;
    }

    template <class V>
    void AddDiagonal(const V& diag)
    {
        VRS_CHECK(_n == diag.dim(), "_n == diag.dim()", kVrsTmatrixUnit, 918);
        for (unsigned i = 0; i < _n; ++i) RowData(i)[i] += diag.begin()[i];
    }

    // Congruence with diag(D).
    template <class V>
    void ScaleBy(const V& D)
    {
        VRS_CHECK(D.dim() == dim(), "D.dim() == dim()", kVrsTmatrixUnit, 863);
        for (unsigned i = 0; i < _n; ++i)
            for (unsigned j = 0; j <= i; ++j) RowData(i)[j] *= D.begin()[i] * D.begin()[j];
    }

    // P = Phi P Phi^T for the pairwise transition of Tvector::ApplyBlockTransition.
    // The pairs are disjoint, so applying them one after the other gives the
    // whole congruence in place; the work matrix is not needed for that.
    template <class D, class L, class R, class W>
    void ApplyBlockTransition(const D& diag, const L& left, const R& right, unsigned start_index, W& /*work*/)
    {
        VRS_CHECK((diag.dim() / 2) == left.dim(), "(diag.dim() / 2) == left.dim()", kVrsTmatrixUnit, 774);
        VRS_CHECK(left.dim() == right.dim(), "left.dim() == right.dim()", kVrsTmatrixUnit, 775);
        VRS_CHECK(dim() >= (start_index + diag.dim()), "dim() >= (start_index + diag.dim())", kVrsTmatrixUnit, 776);
        const unsigned n = left.dim();
        for (unsigned i = 0; i < n; ++i) {
            const unsigned a = start_index + i;
            const unsigned b = start_index + n + i;
            PairCongruence(a, b, diag.begin()[i], right.begin()[i], left.begin()[i], diag.begin()[n + i]);
        }
    }

    // Lower triangle of H1 * H2^T.
    template <unsigned r1, unsigned c1, class S1, unsigned r2, unsigned c2, class S2>
    void SetProductTransposed(const Tmatrix<r1, c1, S1>& H1, const Tmatrix<r2, c2, S2>& H2)
    {
        VRS_CHECK(H1.nrows() == H2.nrows(), "H1.nrows() == H2.nrows()", kVrsTmatrixUnit, 879);
        VRS_CHECK(H1.ncols() == H2.ncols(), "H1.ncols() == H2.ncols()", kVrsTmatrixUnit, 880);
        Resize(H1.nrows());
        for (unsigned i = 0; i < _n; ++i) {
            for (unsigned j = 0; j <= i; ++j) {
                double sum = 0.0;
                for (unsigned k = 0; k < H1.ncols(); ++k) sum += H1.RowData(i)[k] * H2.RowData(j)[k];
                RowData(i)[j] = sum;
            }
        }
    }

    // Lower triangle of H1 * H2, for products known to be symmetric.
    template <unsigned r1, unsigned c1, class S1, unsigned r2, unsigned c2, class S2>
    void SetProduct(const Tmatrix<r1, c1, S1>& H1, const Tmatrix<r2, c2, S2>& H2)
    {
        VRS_CHECK(H1.nrows() == H2.ncols(), "H1.nrows() == H2.ncols()", kVrsTmatrixUnit, 900);
        VRS_CHECK(H1.ncols() == H2.nrows(), "H1.ncols() == H2.nrows()", kVrsTmatrixUnit, 901);
        Resize(H1.nrows());
        for (unsigned i = 0; i < _n; ++i) {
            for (unsigned j = 0; j <= i; ++j) {
                double sum = 0.0;
                for (unsigned k = 0; k < H1.ncols(); ++k) sum += H1.RowData(i)[k] * H2.RowData(k)[j];
                RowData(i)[j] = sum;
            }
        }
    }

    void RemoveRowColumn(unsigned index)
    {
        VRS_CHECK(index < _n, "index < _n", kVrsTmatrixUnit, 1095);
        double* out = RowData(index);
        for (unsigned i = index + 1; i < _n; ++i) {
            const double* row = RowData(i);
            for (unsigned j = 0; j <= i; ++j)
                if (j != index) *out++ = row[j];
        }
        Resize(_n - 1);
    }

    // A zero row and column at index (clamped to [0, dim()]) with the given
    // variance on the diagonal; the matrix grows by one.
    void InsertRowColumn(int index, const double* variance)
    {
        const unsigned at = static_cast<unsigned>(std::clamp<long long>(index, 0, _n));
        const unsigned old = _n;
        Resize(old + 1);
        for (unsigned i = old; i > at; --i) {
            const double* src = begin() + Packed(i - 1);
            double* dst = RowData(i);
            for (unsigned j = i + 1; j-- > 0;) {
                if (j == at) dst[j] = 0.0;
                else dst[j] = src[j > at ? j - 1 : j];
            }
        }
        std::fill(RowData(at), RowData(at) + at, 0.0);
        RowData(at)[at] = *variance;
    }

    // Congruence with I + a e_dest e_src^T: state dest becomes dest + a src.
    void CombineRowColumn(int dest, int src, double a)
    {
        VRS_CHECK(dest >= 0, "dest >= 0", kVrsTmatrixUnit, 1304);
        VRS_CHECK(src >= 0, "src >= 0", kVrsTmatrixUnit, 1305);
        VRS_CHECK(dest < static_cast<int>(_n), "dest < static_cast<int>(_n)", kVrsTmatrixUnit, 1306);
        VRS_CHECK(src < static_cast<int>(_n), "src < static_cast<int>(_n)", kVrsTmatrixUnit, 1307);
        const unsigned d = static_cast<unsigned>(dest);
        const unsigned s = static_cast<unsigned>(src);
        if (d == s) {
            // (1 + a)^2 d rather than ((1 + a) sqrt(d))^2: same for a covariance,
            // and no NaN for a negative diagonal.
            for (unsigned i = 0; i < _n; ++i)
                if (i != d) Ref(d, i) *= 1.0 + a;
            Ref(d, d) *= (1.0 + a) * (1.0 + a);
            return;
        }
        Ref(d, d) += a * (2.0 * Get(d, s) + a * Get(s, s));
        for (unsigned i = 0; i < _n; ++i)
            if (i != d) Ref(d, i) += a * Get(s, i);
    }

    // Symmetric permutation moving row and column `from` to `to`.
    void MoveRowColumn(int from, int to)
    {
        VRS_CHECK(from >= 0 && from < static_cast<int>(_n), "from >= 0 && from < static_cast<int>(_n)",
                  kVrsTmatrixUnit, 1200);
        VRS_CHECK(to >= 0 && to < static_cast<int>(_n), "to >= 0 && to < static_cast<int>(_n)", kVrsTmatrixUnit,
                  1201);
        for (int c = from; c < to; ++c) SwapNeighbours(static_cast<unsigned>(c));
        for (int c = from - 1; c >= to; --c) SwapNeighbours(static_cast<unsigned>(c));
    }

    // Exchange of rows and columns c and c + 1.
    void SwapNeighbours(unsigned c)
    {
        VRS_CHECK(c + 1 < _n, "c + 1 < _n", kVrsTmatrixUnit, 1210);
        std::swap(RowData(c)[c], RowData(c + 1)[c + 1]);
        for (unsigned i = 0; i < c; ++i) std::swap(RowData(c)[i], RowData(c + 1)[i]);
        for (unsigned i = c + 2; i < _n; ++i) std::swap(RowData(i)[c], RowData(i)[c + 1]);
    }

    // Congruence with I - e_d e_a^T (state d becomes d - a); a < 0 means the last index.
    void SubtractRowColumn(int d, int a)
    {
        if (a < 0) a = static_cast<int>(_n) - 1;
        VRS_CHECK(d >= 0 && d < static_cast<int>(_n), "d >= 0 && d < static_cast<int>(_n)", kVrsTmatrixUnit,
                  1220);
        VRS_CHECK(a < static_cast<int>(_n), "a < static_cast<int>(_n)", kVrsTmatrixUnit, 1221);
        const unsigned dd = static_cast<unsigned>(d);
        const unsigned aa = static_cast<unsigned>(a);
        Ref(dd, dd) = Get(dd, dd) - 2.0 * Get(dd, aa) + Get(aa, aa);
        for (unsigned i = 0; i < _n; ++i)
            if (i != dd) Ref(dd, i) -= Get(aa, i);
    }

    // In-place LDL^T: strict lower triangle L (unit diagonal implied), diagonal D.
    // False for a pivot within +-1e-15 or a diagonal below 1e-15; the contents
    // are then partly factorised.
    bool FactorLdl()
    {
        for (unsigned i = 0; i < _n; ++i) {
            double* ri = RowData(i);
            for (unsigned j = 0; j < i; ++j) {
                const double a = ri[j];
                const double d = RowData(j)[j];
                if (-kVrsPivotTiny < d && d < kVrsPivotTiny) return false;
                ri[j] = a / d;
                for (unsigned k = j + 1; k < i; ++k) ri[k] -= a * RowData(k)[j];
                ri[i] -= a * ri[j];
            }
            if (!(ri[i] >= kVrsPivotTiny)) return false;
        }
        return true;
    }

    // In-place inverse as M^T D^-1 M with M = L^-1.
    bool Invert()
    {
        if (_n == 0) return true;
        if (_n == 1) {
            double& a = RowData(0)[0];
            if (!(a <= -kVrsPivotTiny || a >= kVrsPivotTiny)) return false;
            a = 1.0 / a;
            return true;
        }
        if (!FactorLdl()) return false;
        for (unsigned j = 0; j < _n; ++j) {
            double* rj = RowData(j);
            rj[j] = 1.0 / rj[j];
            for (unsigned c = 0; c < j; ++c) {
                double sum = -rj[c];
                for (unsigned l = c + 1; l < j; ++l) sum -= rj[l] * RowData(l)[c];
                rj[c] = sum;
            }
        }
        for (unsigned j = 0; j < _n; ++j) {
            double* rj = RowData(j);
            for (unsigned k = 0; k <= j; ++k) {
                if (k < j) rj[k] *= rj[j];
                double sum = rj[k];
                for (unsigned l = j + 1; l < _n; ++l) sum += RowData(l)[l] * RowData(l)[k] * RowData(l)[j];
                rj[k] = sum;
            }
        }
        return true;
    }

    // With this holding N^-1: becomes (N - w h h^T)^-1 by Sherman-Morrison.
    // False, and nothing changed, when 1 - w h^T N^-1 h is not above 1e-15.
    template <class V>
    bool RemoveObservation(const V& h, double w)
    {
        VRS_CHECK(h.dim() == _n, "h.dim() == _n", kVrsTmatrixUnit, 1320);
        TpoolBlock u(static_cast<int>(_n));
        double hu = 0.0;
        for (unsigned i = 0; i < _n; ++i) {
            double sum = 0.0;
            for (unsigned j = 0; j < _n; ++j) sum += Get(i, j) * h.begin()[j];
            u.p[i] = sum;
            hu += h.begin()[i] * sum;
        }
        const double denom = 1.0 - w * hu;
        if (!(denom > kVrsPivotTiny)) return false;
        const double f = w / denom;
        for (unsigned i = 0; i < _n; ++i)
            for (unsigned j = 0; j <= i; ++j) RowData(i)[j] += f * u.p[i] * u.p[j];
        return true;
    }

private:
    template <unsigned, class>
    friend class Tvector;
    template <unsigned, unsigned, class>
    friend class Tmatrix;
    template <unsigned, class>
    friend class TsymMatrix;

    static std::size_t Packed(std::size_t n) { return n * (n + 1) / 2; }
    double* RowData(unsigned i) { return storage_.begin() + Packed(i); }
    const double* RowData(unsigned i) const { return storage_.begin() + Packed(i); }
    double& Ref(unsigned i, unsigned j) { return i >= j ? RowData(i)[j] : RowData(j)[i]; }
    double Get(unsigned i, unsigned j) const { return i >= j ? RowData(i)[j] : RowData(j)[i]; }

    template <unsigned d, class S>
    TsymMatrix& Assign(const TsymMatrix<d, S>& other)
    {
        VRS_CHECK(_n <= other.dim(), "_n <= other.dim()", kVrsTmatrixUnit, 927);
        storage_ = other.storage_;
        return *this;
    }

    // Rows a and b through [[p, q], [r, s]], b > a, every other index unchanged.
    void PairCongruence(unsigned a, unsigned b, double p, double q, double r, double s)
    {
        for (unsigned k = 0; k < _n; ++k) {
            if (k == a || k == b) continue;
            const double xa = Get(a, k);
            const double xb = Get(b, k);
            Ref(a, k) = p * xa + q * xb;
            Ref(b, k) = r * xa + s * xb;
        }
        const double aa = Get(a, a);
        const double ab = Get(a, b);
        const double bb = Get(b, b);
        Ref(a, a) = p * p * aa + 2.0 * p * q * ab + q * q * bb;
        Ref(b, b) = r * r * aa + 2.0 * r * s * ab + s * s * bb;
        Ref(a, b) = p * r * aa + (p * s + q * r) * ab + q * s * bb;
    }

    Tvector<max_dim * (max_dim + 1) / 2, Store> storage_;
    unsigned _n;
};

// ---------------------------------------------------------------- dump files

// Appends one record to a binary dump: the header words, the values, and the
// trailing word, all little-endian.  Silent when the file cannot be opened.
void VrsAppendMatrixRecord(const char* path, const std::int32_t* head, int headCount, const double* values,
                           std::size_t count, std::int32_t tail);

template <unsigned r, unsigned c, class S>
void WriteMatrix(const Tmatrix<r, c, S>& matrix, const char* path)
{
    if (!VrsIsMatrixDump()) return;
    const std::int32_t count = static_cast<std::int32_t>(matrix.nrows() * matrix.ncols());
    const std::int32_t head[3] = {static_cast<std::int32_t>(matrix.nrows()),
                                  static_cast<std::int32_t>(matrix.ncols()), count};
    VrsAppendMatrixRecord(path, head, 3, matrix.begin(), static_cast<std::size_t>(count), count);
}

template <unsigned d, class S>
void WriteSymMatrix(const TsymMatrix<d, S>& sym, const char* path)
{
    if (!VrsIsMatrixDump()) return;
    const std::int32_t n = static_cast<std::int32_t>(sym.dim());
    const std::int32_t count = n * (n + 1) / 2;
    const std::int32_t head[3] = {-1, n, count};
    VrsAppendMatrixRecord(path, head, 3, sym.begin(), static_cast<std::size_t>(count), count);
}
