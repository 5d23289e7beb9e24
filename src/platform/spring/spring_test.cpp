/*
 * Checks the spring coefficients against the closed form of the critical case and against a
 * numerical integration of the same equation in each damping regime. Other tests follow single
 * steps of Update, and the settings that NewSpring clamps or answers with the identity step.
 */
#include "platform/spring/spring.h"

#include <cmath>

#include <gtest/gtest.h>

namespace spring {
namespace {

TEST(SpringTest, CriticallyDampedCoefficientsAreTheExactStep) {
  struct Row {
    const char* name;
    double dt, omega;
  };
  // The video bars (1/30 s, 6 rad/s) and the terminal spectrum (0.06 s, 15 rad/s).
  for (const Row& r : {Row{"video", FPS(30), 6.0}, Row{"terminal", 0.06, 15.0}}) {
    SCOPED_TRACE(r.name);
    const Spring s = NewSpring(r.dt, r.omega, 1.0);
    // The decay exponent over one step: 6 / 30 = 0.2 for the first row, 15 * 0.06 = 0.9 for the
    // second.
    const double x = r.omega * r.dt;
    const double e = std::exp(-x);
    EXPECT_NEAR(s.posPosCoef, e * (1 + x), 1e-12);
    EXPECT_NEAR(s.posVelCoef, r.dt * e, 1e-12);
    EXPECT_NEAR(s.velPosCoef, -r.omega * r.omega * r.dt * e, 1e-12);
    EXPECT_NEAR(s.velVelCoef, e * (1 - x), 1e-12);
  }
}

// From rest at 310 the bar keeps 1.2 * e^-0.2, about 0.9825, of its height. The velocity factor is
// 6 * 6 / 30, also 1.2, so position and velocity share one magnitude.
TEST(SpringTest, FirstFallStepOfAVideoBar) {
  const Spring s = NewSpring(FPS(30), 6.0, 1.0);
  const auto [pos, vel] = s.Update(310.0, 0.0, 0.0);
  EXPECT_NEAR(pos, 304.57, 0.005);
  EXPECT_NEAR(pos, 310.0 * 1.2 * std::exp(-0.2), 1e-9);
  EXPECT_NEAR(vel, -310.0 * 1.2 * std::exp(-0.2), 1e-9);
}

// Update works on the offset from the target, here -100, of which 1.9 * e^-0.9 remains: the
// position comes to about 22.75. The 13.5 is 15 * 15 * 0.06.
TEST(SpringTest, StepFromRestTowardsATarget) {
  const Spring s = NewSpring(0.06, 15.0, 1.0);
  const double e = std::exp(-0.9);
  const auto [pos, vel] = s.Update(0.0, 0.0, 100.0);
  EXPECT_NEAR(pos, 100.0 * (1 - 1.9 * e), 1e-9);
  EXPECT_NEAR(vel, 13.5 * e * 100.0, 1e-9);
}

// x'' = -2 zeta omega x' - omega^2 x, integrated finely with RK4: the one-step coefficients must
// agree with it for every damping regime.
std::pair<double, double> integrate(double x, double v, double dt, double omega, double zeta) {
  // Even the 1.5 s row advances by only 75 microseconds at a time, which keeps the integration
  // error far below the tolerances.
  const int steps = 20000;
  const double h = dt / steps;
  auto acc = [&](double px, double pv) { return -2 * zeta * omega * pv - omega * omega * px; };
  for (int i = 0; i < steps; ++i) {
    const double k1x = v, k1v = acc(x, v);
    const double k2x = v + h / 2 * k1v, k2v = acc(x + h / 2 * k1x, v + h / 2 * k1v);
    const double k3x = v + h / 2 * k2v, k3v = acc(x + h / 2 * k2x, v + h / 2 * k2v);
    const double k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
    x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
    v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
  }
  return {x, v};
}

TEST(SpringTest, AgreesWithIntegrationInEveryRegime) {
  struct Row {
    const char* name;
    double dt, omega, zeta, tol;
  };
  const Row rows[] = {
      {"undamped", 0.05, 8.0, 0.0, 1e-6},
      {"under-damped", 0.1, 10.0, 0.3, 1e-6},
      {"critical", 1.0 / 60, 18.0, 1.0, 1e-6},
      // Taken as critical: close, not exact.
      {"near critical", 0.1, 5.0, 1.00005, 1e-3},
      {"over-damped", 0.2, 4.0, 2.5, 1e-6},
      {"long step", 1.5, 3.0, 0.7, 1e-6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Spring s = NewSpring(r.dt, r.omega, r.zeta);
    // The integrator has its equilibrium at 0, so it starts from the offset 3 - 1 = 2, and the
    // target is added back before positions are compared.
    const auto [pos, vel] = s.Update(3.0, -2.0, 1.0);
    const auto [wantX, wantV] = integrate(2.0, -2.0, r.dt, r.omega, r.zeta);
    EXPECT_NEAR(pos, wantX + 1.0, r.tol);
    EXPECT_NEAR(vel, wantV, r.tol);
  }
}

TEST(SpringTest, NoFrequencyOrNegativeSettingsStayStill) {
  for (double omega : {0.0, -4.0}) {
    const Spring s = NewSpring(0.1, omega, 1.0);
    const auto [pos, vel] = s.Update(5.0, 2.0, 0.0);
    // Exact equality is fair here: the identity step computes 5 * 1 + 2 * 0 + 0, which involves no
    // rounding.
    EXPECT_EQ(pos, 5.0);
    EXPECT_EQ(vel, 2.0);
  }
  // Negative damping is no damping: an undamped spring, not an exploding one.
  const Spring neg = NewSpring(0.1, 6.0, -1.0);
  const Spring zero = NewSpring(0.1, 6.0, 0.0);
  EXPECT_EQ(neg.posPosCoef, zero.posPosCoef);
  EXPECT_EQ(neg.velVelCoef, zero.velVelCoef);
}

}  // namespace
}  // namespace spring
