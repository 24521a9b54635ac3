# The page script, embedded: page_script.js (the bridge the shell injects into the page) as a C++
# string literal in OUT_DIR/page_script.inc, which page_script.cpp includes. Used by the shell's
# build and by the Windows build of the shell's portable parts.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(nimbrel_embed_page_script target out_dir)
  set(source ${CMAKE_SOURCE_DIR}/src/shell/page_script.js)
  set(embed ${CMAKE_SOURCE_DIR}/src/settings/embed.py)
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(
    OUTPUT ${out_dir}/page_script.inc
    COMMAND ${Python3_EXECUTABLE} ${embed} script ${source} ${out_dir}/page_script.inc
    DEPENDS ${source} ${embed}
    VERBATIM)
  target_sources(${target} PRIVATE ${out_dir}/page_script.inc)
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
