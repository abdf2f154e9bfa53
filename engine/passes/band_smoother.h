#pragma once

// Adjusts a stream of final solutions together by least squares: each
// position is an observation weighted by its own covariance, and every three
// consecutive solutions are tied by a kinematic smoothness condition.  The
// normal matrix is held as a band of three solutions and factorised while the
// solutions stream in, so time and memory grow linearly with their number.

#include <array>
#include <cstddef>
#include <vector>

class BandSmoother {
public:
    using Vec3 = std::array<double, 3>;
    // xx, xy, xz, yy, yz, zz
    using Cov6 = std::array<double, 6>;

    // t in seconds on one continuous scale, position earth-centred (m),
    // covariance in m².  Solutions come in delivery order.
    void Add(double t, const Vec3& position, const Cov6& covariance);
    // Completes the factorisation and forms the corrections and covariances;
    // called once, after the last Add.
    void Finish();

    std::size_t Count() const { return times_.size(); }
    // The delivered position is the solution's position minus its correction.
    Vec3 Correction(std::size_t i) const;
    Cov6 Covariance(std::size_t i) const;
    // Every solution's correction and covariance, in delivery order.
    void TakeResults(std::vector<Vec3>* corrections, std::vector<Cov6>* covariances) const;

private:
    static constexpr int kBand = 9; // three solutions of three unknowns
    using Row = std::array<double, kBand>;

    void AddObservation(std::size_t k, const Cov6& covariance);
    void AddCondition(std::size_t k);
    void SetFrame(const Vec3& origin);
    void FactorRow(std::size_t i, double pivotFloor);

    std::vector<double> times_;
    std::vector<Vec3> positions_;
    std::vector<Row> band_;      // row i holds N(i, i..i+8), then the factor U(i, i..i+8)
    std::vector<double> rhs_;    // right-hand side, then the forward-substituted vector
    std::vector<double> corrections_;
    std::vector<Cov6> covariances_;
    std::size_t factoredRows_ = 0;
    Vec3 origin_{};
    double rot_[3][3] = {};      // rows east, north, up
};
