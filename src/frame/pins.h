// The pin record: one slot per HAL pin, each holding the address of the pin's value.
#pragma once

#include <hal.h> // hal_bit_t, hal_float_t, hal_s32_t, hal_u32_t

constexpr int AXIS_COUNT = 4;      // axes 0 to 3, lettered X, Y, Z, A on the display
constexpr int STEP_SIZE_COUNT = 9; // step-size inputs stepsize-1 to stepsize-9

// The maximum velocity of one axis as the component wants it, beside its full value.
struct AxisVelocityPins {
    hal_float_t *ini_max_vel;       // OUT lumtra.ini.N.max.vel: lowered while the wheel jogs
    hal_float_t *axis_max_velocity; // IN axis_N_max_velocity: the axis's full maximum velocity
};

// Slots in record order. The record lives in HAL shared memory; every step reads and
// writes the values in place, at the moment of use, because other HAL parties change
// inputs at any time.
struct LumtraPins {
    hal_float_t *axis_pos_relative[AXIS_COUNT]; // IN position of each axis, shown on the display
    hal_float_t *feed_override_value;           // IN feed override factor (1.0 = 100 %)
    hal_float_t *spindle_override_value;        // IN spindle override factor
    hal_float_t *rapid_override_value;          // IN rapid override factor
    hal_float_t *max_velocity_value;            // IN maximum velocity, units per second
    hal_bit_t *axis_jog_enable[AXIS_COUNT];     // OUT the wheel jogs this axis
    hal_bit_t *feed_override_count_enable;      // OUT feedrate-counts is live
    hal_bit_t *spindle_override_count_enable;   // OUT spindle-counts is live
    hal_bit_t *rapid_override_count_enable;     // OUT rapid-counts is live
    hal_bit_t *max_velocity_count_enable;       // OUT max-counts is live
    hal_float_t *jog_scale;                     // OUT distance of one wheel count
    hal_s32_t *jog_counts;                      // OUT running count of wheel jog detents
    hal_s32_t *feedrate_counts;                 // OUT running count of feed override detents
    hal_s32_t *spindle_counts;                  // OUT running count of spindle override detents
    hal_s32_t *rapid_counts;                    // OUT running count of rapid override detents
    hal_s32_t *max_counts;                      // OUT running count of max-velocity detents
    hal_float_t *jog_velocity;                  // OUT velocity of continuous and percentage jog
    hal_float_t *jog_max_velocity;              // IN not used
    hal_bit_t *jog_plus[AXIS_COUNT];            // OUT axis jogs in the positive direction
    hal_bit_t *jog_minus[AXIS_COUNT];           // OUT axis jogs in the negative direction
    hal_bit_t *zero_axis[AXIS_COUNT];           // OUT zero-x, -y, -z, -a: set this axis to zero
    hal_bit_t *go_to_zero;                      // OUT move to the zero position
    hal_bit_t *program_pause;                   // OUT pause the running program
    hal_bit_t *program_resume;                  // OUT resume the paused program
    hal_bit_t *program_run;                     // OUT run the program
    hal_bit_t *program_stop;                    // OUT stop the program
    hal_bit_t *program_is_idle;                 // IN no program runs
    hal_bit_t *program_is_paused;               // IN the program is paused
    hal_bit_t *program_is_running;              // IN the program runs
    hal_bit_t *spindle_is_on;                   // IN the spindle turns
    hal_bit_t *spindle_start;                   // OUT start the spindle
    hal_bit_t *spindle_stop;                    // OUT stop the spindle
    hal_float_t *jog_increment;                 // OUT not used
    hal_bit_t *jog_increment_minus[AXIS_COUNT]; // OUT not used
    hal_bit_t *jog_increment_plus[AXIS_COUNT];  // OUT not used
    hal_bit_t *feed_direct;                     // OUT always 0
    hal_bit_t *is_moving;                       // IN the machine moves
    hal_bit_t *estop_activate;                  // OUT e-stop request
    hal_bit_t *estop_is_activated;              // IN the machine's e-stop is active
    hal_bit_t *estop_reset;                     // OUT e-stop reset pulse
    hal_bit_t *machine_on;                      // OUT switch the machine on
    hal_bit_t *machine_off;                     // OUT switch the machine off
    hal_bit_t *machine_ison;                    // IN the machine is on
    hal_float_t *stepsize[STEP_SIZE_COUNT];     // IN stepsize-1 to stepsize-9
    AxisVelocityPins axis_velocity[AXIS_COUNT]; // lumtra.ini.N.max.vel beside axis_N_max_velocity
    hal_bit_t *is_connected;                    // OUT the pendant is open and reports
    hal_u32_t *heartbeat;                       // OUT +1 each report, and every 50 ms of a jog
    hal_bit_t *estop_button;                    // OUT ES as the last report had it, kept while lost
};

extern LumtraPins *hal_pins; // the record in HAL shared memory, or the unit tests' own
extern int hal_comp_id;      // the component id from hal_init; 0 until then
