/*
 * Builds the tables that say where each SEG-Y header field lies and how wide it is, and answers
 * questions about them. Just names and start positions are written down; sized derives the widths
 * from neighbouring entries, so the order and completeness of the lists matter. The tables are
 * static locals, built at the first call and kept until the program ends, which lets trace_field
 * hand out plain pointers into them. header_byte and fits guard callers against a position outside
 * the trace header and a value too wide for its field.
 */
#include "fields.h"

#include <cstdint>

#include "fastpar.h"
#include "ruxlib.h"

namespace rux::apps::segy {

namespace {

// What sized starts from: a mnemonic and its first byte, with no width yet.
struct position {
  const char *name;
  int byte;
};

// Sizes follow from the positions: each field runs up to the next one.
std::vector<field> sized(std::initializer_list<position> positions, int end) {
  std::vector<field> fields;
  const position *p = positions.begin();
  for (size_t k = 0; k < positions.size(); ++k) {
    // The last entry has no successor and runs up to end, which is one past its final byte. With
    // trid at 29 and nvs at 31, trid gets 2 bytes. A missing entry would widen the one before it,
    // and a misplaced one could give a negative size.
    const int next = k + 1 < positions.size() ? p[k + 1].byte : end;
    fields.push_back({p[k].name, p[k].byte, next - p[k].byte});
  }
  return fields;
}

}  // namespace

// The end passed to sized is SEGY_TRACE_HEADER_SIZE + 1 because positions count from 1: uint2 at
// 237 gets 241 - 237 = 4 bytes. The vector is const and static, so pointers to its entries stay
// valid, which the key lists made from them rely on.
const std::vector<field> &trace_fields() {
  // One field a line, as the SEG-Y tables list them.
  // clang-format off
  static const std::vector<field> fields = sized(
      {{"tracl", SEGY_TR_SEQ_LINE},
       {"tracr", SEGY_TR_SEQ_FILE},
       {"fldr", SEGY_TR_FIELD_RECORD},
       {"tracf", SEGY_TR_NUMBER_ORIG_FIELD},
       {"ep", SEGY_TR_ENERGY_SOURCE_POINT},
       {"cdp", SEGY_TR_ENSEMBLE},
       {"cdpt", SEGY_TR_NUM_IN_ENSEMBLE},
       {"trid", SEGY_TR_TRACE_ID},
       {"nvs", SEGY_TR_SUMMED_TRACES},
       {"nhs", SEGY_TR_STACKED_TRACES},
       {"duse", SEGY_TR_DATA_USE},
       {"offset", SEGY_TR_OFFSET},
       {"gelev", SEGY_TR_RECV_GROUP_ELEV},
       {"selev", SEGY_TR_SOURCE_SURF_ELEV},
       {"sdepth", SEGY_TR_SOURCE_DEPTH},
       {"gdel", SEGY_TR_RECV_DATUM_ELEV},
       {"sdel", SEGY_TR_SOURCE_DATUM_ELEV},
       {"swdep", SEGY_TR_SOURCE_WATER_DEPTH},
       {"gwdep", SEGY_TR_GROUP_WATER_DEPTH},
       {"scalel", SEGY_TR_ELEV_SCALAR},
       {"scalco", SEGY_TR_SOURCE_GROUP_SCALAR},
       {"sx", SEGY_TR_SOURCE_X},
       {"sy", SEGY_TR_SOURCE_Y},
       {"gx", SEGY_TR_GROUP_X},
       {"gy", SEGY_TR_GROUP_Y},
       {"counit", SEGY_TR_COORD_UNITS},
       {"wevel", SEGY_TR_WEATHERING_VELO},
       {"swevel", SEGY_TR_SUBWEATHERING_VELO},
       {"sut", SEGY_TR_SOURCE_UPHOLE_TIME},
       {"gut", SEGY_TR_GROUP_UPHOLE_TIME},
       {"sstat", SEGY_TR_SOURCE_STATIC_CORR},
       {"gstat", SEGY_TR_GROUP_STATIC_CORR},
       {"tstat", SEGY_TR_TOT_STATIC_APPLIED},
       {"laga", SEGY_TR_LAG_A},
       {"lagb", SEGY_TR_LAG_B},
       {"delrt", SEGY_TR_DELAY_REC_TIME},
       {"muts", SEGY_TR_MUTE_TIME_START},
       {"mute", SEGY_TR_MUTE_TIME_END},
       {"ns", SEGY_TR_SAMPLE_COUNT},
       {"dt", SEGY_TR_SAMPLE_INTER},
       {"gain", SEGY_TR_GAIN_TYPE},
       {"igc", SEGY_TR_INSTR_GAIN_CONST},
       {"igi", SEGY_TR_INSTR_INIT_GAIN},
       {"corr", SEGY_TR_CORRELATED},
       {"sfs", SEGY_TR_SWEEP_FREQ_START},
       {"sfe", SEGY_TR_SWEEP_FREQ_END},
       {"slen", SEGY_TR_SWEEP_LENGTH},
       {"styp", SEGY_TR_SWEEP_TYPE},
       {"stat", SEGY_TR_SWEEP_TAPERLEN_START},
       {"stae", SEGY_TR_SWEEP_TAPERLEN_END},
       {"tatyp", SEGY_TR_TAPER_TYPE},
       {"afilf", SEGY_TR_ALIAS_FILT_FREQ},
       {"afils", SEGY_TR_ALIAS_FILT_SLOPE},
       {"nofilf", SEGY_TR_NOTCH_FILT_FREQ},
       {"nofils", SEGY_TR_NOTCH_FILT_SLOPE},
       {"lcf", SEGY_TR_LOW_CUT_FREQ},
       {"hcf", SEGY_TR_HIGH_CUT_FREQ},
       {"lcs", SEGY_TR_LOW_CUT_SLOPE},
       {"hcs", SEGY_TR_HIGH_CUT_SLOPE},
       {"year", SEGY_TR_YEAR_DATA_REC},
       {"day", SEGY_TR_DAY_OF_YEAR},
       {"hour", SEGY_TR_HOUR_OF_DAY},
       {"minute", SEGY_TR_MIN_OF_HOUR},
       {"sec", SEGY_TR_SEC_OF_MIN},
       {"timbas", SEGY_TR_TIME_BASE_CODE},
       {"trwf", SEGY_TR_WEIGHTING_FAC},
       {"grnors", SEGY_TR_GEOPHONE_GROUP_ROLL1},
       {"grnofr", SEGY_TR_GEOPHONE_GROUP_FIRST},
       {"grnlof", SEGY_TR_GEOPHONE_GROUP_LAST},
       {"gaps", SEGY_TR_GAP_SIZE},
       {"otrav", SEGY_TR_OVER_TRAVEL},
       {"cdpx", SEGY_TR_CDP_X},
       {"cdpy", SEGY_TR_CDP_Y},
       {"iline", SEGY_TR_INLINE},
       {"xline", SEGY_TR_CROSSLINE},
       {"sp", SEGY_TR_SHOT_POINT},
       {"scalsp", SEGY_TR_SHOT_POINT_SCALAR},
       {"trunit", SEGY_TR_MEASURE_UNIT},
       {"tdcm", SEGY_TR_TRANSDUCTION_MANT},
       {"tdcp", SEGY_TR_TRANSDUCTION_EXP},
       {"tdunit", SEGY_TR_TRANSDUCTION_UNIT},
       {"triden", SEGY_TR_DEVICE_ID},
       {"sctrh", SEGY_TR_SCALAR_TRACE_HEADER},
       {"stype", SEGY_TR_SOURCE_TYPE},
       {"sedm", SEGY_TR_SOURCE_ENERGY_DIR_MANT},
       {"sede", SEGY_TR_SOURCE_ENERGY_DIR_EXP},
       {"smm", SEGY_TR_SOURCE_MEASURE_MANT},
       {"sme", SEGY_TR_SOURCE_MEASURE_EXP},
       {"smunit", SEGY_TR_SOURCE_MEASURE_UNIT},
       {"uint1", SEGY_TR_UNASSIGNED1},
       {"uint2", SEGY_TR_UNASSIGNED2}},
      SEGY_TRACE_HEADER_SIZE + 1);
  return fields;
  // clang-format on
}

const std::vector<field> &binary_fields() {
  // The lambda joins the two runs during the first call; later calls return the finished vector.
  static const std::vector<field> fields = [] {
    std::vector<field> all = sized({{"jobid", SEGY_BIN_JOB_ID},
                                    {"lino", SEGY_BIN_LINE_NUMBER},
                                    {"reno", SEGY_BIN_REEL_NUMBER},
                                    {"ntrpr", SEGY_BIN_TRACES},
                                    {"nart", SEGY_BIN_AUX_TRACES},
                                    {"hdt", SEGY_BIN_INTERVAL},
                                    {"dto", SEGY_BIN_INTERVAL_ORIG},
                                    {"hns", SEGY_BIN_SAMPLES},
                                    {"nso", SEGY_BIN_SAMPLES_ORIG},
                                    {"format", SEGY_BIN_FORMAT},
                                    {"fold", SEGY_BIN_ENSEMBLE_FOLD},
                                    {"tsort", SEGY_BIN_SORTING_CODE},
                                    {"vscode", SEGY_BIN_VERTICAL_SUM},
                                    {"hsfs", SEGY_BIN_SWEEP_FREQ_START},
                                    {"hsfe", SEGY_BIN_SWEEP_FREQ_END},
                                    {"hslen", SEGY_BIN_SWEEP_LENGTH},
                                    {"hstyp", SEGY_BIN_SWEEP},
                                    {"schn", SEGY_BIN_SWEEP_CHANNEL},
                                    {"hstas", SEGY_BIN_SWEEP_TAPER_START},
                                    {"hstae", SEGY_BIN_SWEEP_TAPER_END},
                                    {"htatyp", SEGY_BIN_TAPER},
                                    {"hcorr", SEGY_BIN_CORRELATED_TRACES},
                                    {"bgrcv", SEGY_BIN_BIN_GAIN_RECOVERY},
                                    {"rcvm", SEGY_BIN_AMPLITUDE_RECOVERY},
                                    {"mfeet", SEGY_BIN_MEASUREMENT_SYSTEM},
                                    {"polyt", SEGY_BIN_IMPULSE_POLARITY},
                                    {"vpol", SEGY_BIN_VIBRATORY_POLARITY}},
                                   SEGY_BIN_UNASSIGNED1);
    // These fields lie beyond the first unassigned stretch and are sized as a run of their own. In
    // a single list vpol, at 3259, would reach up to rev at 3501 and get a width of 242 bytes.
    const std::vector<field> late = sized({{"rev", SEGY_BIN_SEGY_REVISION},
                                           {"trflag", SEGY_BIN_TRACE_FLAG},
                                           {"exth", SEGY_BIN_EXT_HEADERS}},
                                          SEGY_BIN_UNASSIGNED2);
    all.insert(all.end(), late.begin(), late.end());
    return all;
  }();
  return fields;
}

const std::vector<gap> &binary_gaps() {
  // Both ends are inclusive, hence the - 1 before rev. The second stretch ends at 3200 + 400 =
  // 3600, the last byte of the binary header. A length is therefore last - first + 1.
  static const std::vector<gap> gaps = {
      {"unas1", SEGY_BIN_UNASSIGNED1, SEGY_BIN_SEGY_REVISION - 1},
      {"unas2", SEGY_BIN_UNASSIGNED2, SEGY_TEXT_HEADER_SIZE + SEGY_BINARY_HEADER_SIZE}};
  return gaps;
}

// Searches for the exact, case-sensitive name and gives nullptr for an unknown one. The same name
// leads to the same table entry at each call, so callers may compare the pointers to find
// duplicates.
const field *trace_field(std::string_view name) {
  for (const field &f : trace_fields())
    if (name == f.name) return &f;
  return nullptr;
}

// The upper limit leaves room for four bytes: a field at 237 covers 237 to 240, while one at 238
// would run past the header. An absent parameter leaves def in byte, and def then passes through
// the same check.
int header_byte(const char *name, int def) {
  int byte = def;
  getch_cap(name, "d", &byte, 1);
  if (byte < 1 || byte > SEGY_TRACE_HEADER_SIZE - 3)
    ruxerr("%s=%d: a byte position of the trace header (1 to %d)\n", name, byte,
           SEGY_TRACE_HEADER_SIZE - 3);
  return byte;
}

// A size other than 4 is treated as 2 bytes. The value comes as a long long so that a number such
// as 3000000000 arrives uncut and can be refused; 40000 fits a 4-byte field but not a 2-byte one.
bool fits(const field &f, long long value) {
  return f.size == 4 ? value >= INT32_MIN && value <= INT32_MAX
                     : value >= INT16_MIN && value <= INT16_MAX;
}

}  // namespace rux::apps::segy
