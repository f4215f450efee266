# The web build: velaro, tirsen and kobrel compiled to WebAssembly with emscripten, each in a page
# of its own. Configure with emcmake and -DQX_HOST_TOOLS_DIR naming a native build made with
# -DQX_HOST_TOOLS_ONLY=ON: the generators ran there, and the fonts and driver files they made are
# compiled and embedded here. tools/qx web does all of it.
set(QX_HOST_TOOLS_DIR "" CACHE PATH "A native build of the generators (-DQX_HOST_TOOLS_ONLY=ON)")
set(QX_SITE_DIR "${CMAKE_BINARY_DIR}/site" CACHE PATH "Where the pages are put together")
set(qx_host_fonts "${QX_HOST_TOOLS_DIR}/generated/fonts.cpp")
set(qx_host_drivers "${QX_HOST_TOOLS_DIR}/bin/SVGA256.BGI" "${QX_HOST_TOOLS_DIR}/bin/EGAVGA.BGI")
foreach(file IN LISTS qx_host_fonts qx_host_drivers)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "The web build needs ${file}, made by a native build of the generators: "
                        "cmake -S . -B <dir> -DQX_HOST_TOOLS_ONLY=ON && cmake --build <dir>, then "
                        "-DQX_HOST_TOOLS_DIR=<dir> here (tools/qx web does both)")
  endif()
endforeach()

# In the page's own file system: initgraph finds the embedded driver files where it finds
# installed ones.
set(QX_DATA_DIR "/usr/share/qx")

# The compiler's clang knows fewer warning names than the native compilers.
add_compile_options(-Wno-unknown-warning-option)

add_library(qx_fonts STATIC "${qx_host_fonts}")
target_include_directories(qx_fonts PUBLIC "${PROJECT_SOURCE_DIR}")
# The driver files come from the native build; the programs' dependency on them is met there.
add_custom_target(qx_driver_files)

set(QX_WEB_LINK_OPTIONS
  # delay and getch hand the page's thread back to the browser. Only direct calls lead there
  # (runtime/page_pacing.cpp, the clock's yield), so calls through a function pointer or a
  # virtual function are left out of the suspension's instrumentation: the code is a third
  # smaller, quicker to run and to compile.
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536 -sASYNCIFY_IMPORTS=qx_host_yield,qx_page_frame
  -sASYNCIFY_IGNORE_INDIRECT=1
  "SHELL:--js-library ${PROJECT_SOURCE_DIR}/web/qx-library.js"
  # The page starts main itself, once it has set the environment from its address, and hears of
  # the program's end with its exit status.
  -sINVOKE_RUN=0 -sEXIT_RUNTIME=1
  -sEXPORTED_FUNCTIONS=_main,_malloc,_free
  -sEXPORTED_RUNTIME_METHODS=ccall,ENV,FS,UTF8ToString,stringToUTF8
  -sENVIRONMENT=web -sALLOW_MEMORY_GROWTH=1
  "SHELL:--embed-file ${QX_HOST_TOOLS_DIR}/bin/SVGA256.BGI@${QX_DATA_DIR}/SVGA256.BGI"
  "SHELL:--embed-file ${QX_HOST_TOOLS_DIR}/bin/EGAVGA.BGI@${QX_DATA_DIR}/EGAVGA.BGI"
)

foreach(dir platform velaro tirsen kobrel)
  add_subdirectory(${dir})
endforeach()
foreach(program velaro tirsen kobrel)
  set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${qx_host_drivers}
                                                              "${PROJECT_SOURCE_DIR}/web/qx-library.js")
endforeach()
add_subdirectory(web)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests/web)
endif()
