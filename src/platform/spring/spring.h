#pragma once

#include <utility>

namespace spring {

// One damped harmonic oscillator step, precomputed: the exact solution over a fixed time step,
// so stepping is four multiplies and stays stable for any step length.
struct Spring {
  double posPosCoef = 1.0;
  double posVelCoef = 0.0;
  double velPosCoef = 0.0;
  double velVelCoef = 1.0;

  // The position and velocity one time step later, moving towards `target`.
  std::pair<double, double> Update(double pos, double vel, double target) const {
    const double oldPos = pos - target;  // the spring's equilibrium sits at the target
    const double newPos = oldPos * posPosCoef + vel * posVelCoef + target;
    const double newVel = oldPos * velPosCoef + vel * velVelCoef;
    return {newPos, newVel};
  }
};

// The time step, in seconds, of `n` frames a second.
double FPS(int n);

// The coefficients for a time step (seconds), an angular frequency (rad/s) and a damping ratio
// (below 1 under-damped, 1 critically damped, above 1 over-damped). Negative frequency or damping
// count as 0; a frequency of (almost) 0 gives a spring that never moves.
Spring NewSpring(double deltaTime, double angularFrequency, double damping);

}  // namespace spring
