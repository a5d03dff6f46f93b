# The probes of formatProbe.cpp that hold a wrong argument, each a HALLIX_FORMAT_PROBE_<name>.
set(HALLIX_FORMAT_BAD_PROBES narrowText wideText dwordForLong missingValue formatterNarrowText)
