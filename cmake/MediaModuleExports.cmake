# The media client module (app/features/gazebos/call/livekit) is linked
# without our static libraries: its references to our code resolve, when it
# is opened, against the executable that carries them. That executable must
# keep and export exactly those symbols and no others, so that both sides share
# one copy of every class (QObject meta-objects above all).
#
# velmorix_export_to_media_module(<executable>): links <executable> with the
# symbols the module leaves undefined, listed at build time from the module.
# Run as a script (-P), writes those link options.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DNM=<nm> -DMODULE=<module> -DLIST=<dynamic list> -DOPTIONS=<response file>
  execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
                  OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not read ${MODULE}")
  endif()
  string(REPLACE "\n" ";" lines "${undefined}")
  set(symbols "")
  foreach(line IN LISTS lines)
    # Ours are in namespace velmorix; everything else comes from shared libraries.
    if(line MATCHES "^([^ @]*8velmorix[^ @]*)")
      list(APPEND symbols ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES symbols)
  list(SORT symbols)
  set(list_text "{\n")
  # --undefined pulls each from our archives and keeps it from --gc-sections;
  # the dynamic list exports it.
  set(options_text "-Wl,--dynamic-list=${LIST}\n")
  foreach(symbol IN LISTS symbols)
    string(APPEND list_text "  ${symbol};\n")
    string(APPEND options_text "-Wl,--undefined=${symbol}\n")
  endforeach()
  string(APPEND list_text "};\n")
  # Unchanged lists leave the files alone: no relink.
  file(CONFIGURE OUTPUT ${LIST} CONTENT "${list_text}" @ONLY)
  file(CONFIGURE OUTPUT ${OPTIONS} CONTENT "${options_text}" @ONLY)
  return()
endif()

function(velmorix_export_to_media_module target)
  if(VELMORIX_SHARED_LIBS OR NOT TARGET velmorix_media)
    return()
  endif()
  set(list ${PROJECT_BINARY_DIR}/media_module/exports.list)
  set(options ${PROJECT_BINARY_DIR}/media_module/link_options.rsp)
  if(NOT TARGET velmorix_media_exports)
    add_custom_command(
      OUTPUT ${PROJECT_BINARY_DIR}/media_module/exports.stamp
      BYPRODUCTS ${list} ${options}
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:velmorix_media>
              -DLIST=${list} -DOPTIONS=${options} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/media_module/exports.stamp
      DEPENDS velmorix_media ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "Listing what the media client module needs from the executable"
      VERBATIM)
    add_custom_target(velmorix_media_exports DEPENDS ${PROJECT_BINARY_DIR}/media_module/exports.stamp)
  endif()
  add_dependencies(${target} velmorix_media_exports)
  target_link_options(${target} PRIVATE @${options})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list} ${options})
endfunction()
