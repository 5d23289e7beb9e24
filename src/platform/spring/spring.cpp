/*
 * Works out the four coefficients that carry a damped spring's offset from its target, and its
 * velocity, across one fixed time step. NewSpring clamps its settings and picks one of three
 * closed forms by damping ratio; Spring::Update then only applies the result, so exponentials and
 * trigonometry run once per setting rather than once per step. The coefficients hold only for the
 * time step they were built with.
 */
#include "platform/spring/spring.h"

#include <algorithm>
#include <cmath>

namespace spring {

namespace {
// Damping ratios this close to 1 use the critically damped form, whose other forms divide by
// a vanishing term.
constexpr double kEpsilon = 0.0001;
}  // namespace

double FPS(int n) { return 1.0 / static_cast<double>(n); }

Spring NewSpring(double deltaTime, double angularFrequency, double damping) {
  const double omega = std::max(angularFrequency, 0.0);
  const double zeta = std::max(damping, 0.0);
  const double dt = deltaTime;
  Spring s;
  // The defaults are the identity step. Going on with a frequency of 0 would make zb or alpha 0
  // and divide by it.
  if (omega < kEpsilon) return s;

  if (zeta > 1.0 + kEpsilon) {
    // Over-damped: two real decay rates.
    const double za = -omega * zeta;
    const double zb = omega * std::sqrt(zeta * zeta - 1.0);
    // Both rates are negative, so both exponentials decay: 4 rad/s with a ratio of 2.5 gives za =
    // -10, zb of about 9.17, and rates of about -19.17 and -0.83.
    const double z1 = za - zb;
    const double z2 = za + zb;
    const double e1 = std::exp(z1 * dt);
    const double e2 = std::exp(z2 * dt);
    const double invTwoZb = 1.0 / (2.0 * zb);
    const double e1OverTwoZb = e1 * invTwoZb;
    const double e2OverTwoZb = e2 * invTwoZb;
    const double z1e1OverTwoZb = z1 * e1OverTwoZb;
    const double z2e2OverTwoZb = z2 * e2OverTwoZb;
    s.posPosCoef = e1OverTwoZb * z2 - z2e2OverTwoZb + e2;
    s.posVelCoef = -e1OverTwoZb + e2OverTwoZb;
    s.velPosCoef = (z1e1OverTwoZb - z2e2OverTwoZb + e2) * z2;
    s.velVelCoef = -z1e1OverTwoZb + z2e2OverTwoZb;
  } else if (zeta < 1.0 - kEpsilon) {
    // Under-damped: a decaying oscillation.
    const double omegaZeta = omega * zeta;
    const double alpha = omega * std::sqrt(1.0 - zeta * zeta);
    const double expTerm = std::exp(-omegaZeta * dt);
    const double cosTerm = std::cos(alpha * dt);
    const double sinTerm = std::sin(alpha * dt);
    const double invAlpha = 1.0 / alpha;
    const double expSin = expTerm * sinTerm;
    const double expCos = expTerm * cosTerm;
    const double expOmegaZetaSinOverAlpha = expTerm * omegaZeta * sinTerm * invAlpha;
    s.posPosCoef = expCos + expOmegaZetaSinOverAlpha;
    s.posVelCoef = expSin * invAlpha;
    s.velPosCoef = -expSin * alpha - omegaZeta * expOmegaZetaSinOverAlpha;
    s.velVelCoef = expCos - expOmegaZetaSinOverAlpha;
  } else {
    // Critically damped.
    const double expTerm = std::exp(-omega * dt);
    const double timeExp = dt * expTerm;
    const double timeExpFreq = timeExp * omega;
    s.posPosCoef = timeExpFreq + expTerm;
    s.posVelCoef = timeExp;
    s.velPosCoef = -omega * timeExpFreq;
    s.velVelCoef = -timeExpFreq + expTerm;
  }
  return s;
}

}  // namespace spring
