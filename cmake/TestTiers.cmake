# Test tiers that need programs beyond the compiler and the libraries (QEMU
# and a kernel for the guest, a virtual X server for the end-to-end runs, the
# package validators) find them when the build is configured. A tier whose
# programs are missing is left out, and configuring says which tier and why,
# so the other suites still build and run on a machine without them. With
# TERVANE_REQUIRE_ALL_TIERS (make test and CI set it) a tier left out is a
# configure error instead: there every tier runs.

# tervane_find_tier_program(<missing> <var> <name> [find_program options]):
# find_program(<var> <name> ...); <name> is appended to the list <missing>
# when it is not found, or when <var> names a file that is not there (given
# on the command line, or kept in the cache from before the program went).
macro(tervane_find_tier_program missing var name)
  find_program(${var} ${name} ${ARGN})
  if(NOT ${var})
    list(APPEND ${missing} ${name})
  elseif(NOT EXISTS "${${var}}")
    list(APPEND ${missing} "${name} (${var} is ${${var}})")
  endif()
endmacro()

# tervane_tier(<tier> <on> [MISSING program...] [REASONS reason...]): sets
# <on> to whether the tier runs: it does when nothing is missing and no other
# reason is given. Otherwise configuring warns that it is off and why, or,
# with TERVANE_REQUIRE_ALL_TIERS, fails.
function(tervane_tier tier on)
  cmake_parse_arguments(arg "" "" "MISSING;REASONS" ${ARGN})
  set(reasons ${arg_REASONS})
  if(arg_MISSING)
    list(JOIN arg_MISSING ", " names)
    list(PREPEND reasons "not found: ${names}")
  endif()
  if(NOT reasons)
    set_property(GLOBAL APPEND PROPERTY TERVANE_TIERS_ON ${tier})
    set(${on} ON PARENT_SCOPE)
    return()
  endif()
  list(JOIN reasons "; " why)
  set_property(GLOBAL APPEND PROPERTY TERVANE_TIERS_OFF "${tier}")
  set(${on} OFF PARENT_SCOPE)
  if(TERVANE_REQUIRE_ALL_TIERS)
    message(SEND_ERROR "The ${tier} tests cannot run: ${why}. scripts/install-deps.sh installs "
                       "what they need; TERVANE_REQUIRE_ALL_TIERS asks for every tier.")
  else()
    message(WARNING "The ${tier} tests are off: ${why}. scripts/install-deps.sh installs what "
                    "they need.")
  endif()
endfunction()

# One line after the tests are configured: which tiers run and which do not.
function(tervane_report_tiers)
  get_property(tiers_on GLOBAL PROPERTY TERVANE_TIERS_ON)
  get_property(tiers_off GLOBAL PROPERTY TERVANE_TIERS_OFF)
  list(JOIN tiers_on ", " tiers_on)
  list(JOIN tiers_off ", " tiers_off)
  if(NOT tiers_on)
    set(tiers_on "none")
  endif()
  if(NOT tiers_off)
    set(tiers_off "none")
  endif()
  message(STATUS "Test tiers on: ${tiers_on}; off: ${tiers_off}")
endfunction()
