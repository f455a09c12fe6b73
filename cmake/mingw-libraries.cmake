# Libraries that Debian ships for the host only: scripts/setup builds them once for
# mingw-w64 from Debian's source packages into a cache outside the source tree.
#
# vantorel_mingw_library(TARGET CACHE_VAR DIR_NAME LIBRARY DESCRIPTION [DEFINITIONS...])
# makes the imported static library TARGET from ${CACHE_VAR}/lib/LIBRARY and its headers;
# the place is the environment's CACHE_VAR, else $XDG_CACHE_HOME/vantorel/DIR_NAME, else
# ~/.cache/vantorel/DIR_NAME. A missing library stops the configuration.
function(vantorel_mingw_library target cache_var dir_name library description)
  if(DEFINED ENV{${cache_var}})
    set(_default "$ENV{${cache_var}}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_default "$ENV{XDG_CACHE_HOME}/vantorel/${dir_name}")
  else()
    set(_default "$ENV{HOME}/.cache/vantorel/${dir_name}")
  endif()
  set(${cache_var} "${_default}" CACHE PATH "${description}")
  if(NOT EXISTS "${${cache_var}}/lib/${library}")
    message(FATAL_ERROR "${description} not found in ${${cache_var}}: run scripts/setup")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${${cache_var}}/lib/${library}"
    INTERFACE_INCLUDE_DIRECTORIES "${${cache_var}}/include")
  if(ARGN)
    set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
  endif()
endfunction()
