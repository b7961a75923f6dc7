# Prints the image's flash and RAM use in one line, from the section sizes of arm-none-eabi-size.
# Flash holds the vectors, code, constants and the initial values of .data; RAM holds .data,
# .bss and the stack.
# Usage: cmake -DSIZE=arm-none-eabi-size -DELF=tamrisk.elf -P print-size.cmake
execute_process(COMMAND ${SIZE} -A -d ${ELF} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SIZE} failed on ${ELF}")
endif()

foreach(section isr_vector text rodata data bss stack)
  set(${section} 0)
  if(out MATCHES "\n\\.${section} +([0-9]+)")
    set(${section} ${CMAKE_MATCH_1})
  endif()
endforeach()

math(EXPR flash "${isr_vector} + ${text} + ${rodata} + ${data}")
math(EXPR ram "${data} + ${bss} + ${stack}")
math(EXPR static_ram "${data} + ${bss}")
message("${ELF}: flash ${flash} bytes (text ${isr_vector}+${text}+${rodata} + data ${data}); "
        "RAM ${ram} bytes (static ${static_ram} = data ${data} + bss ${bss}; stack ${stack})")
