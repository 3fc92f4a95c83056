// ProbeCall(function, self, args, count, out), cdecl: pushes args[count-1] .. args[0],
// loads ECX with self, calls, stores EAX and the stack pointer's change, and
// restores ESP whatever the callee did to it.
#include "ThiscallProbe.h"

asm(R"(
    .text
    .globl _ProbeCall
_ProbeCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %esi
    movl 20(%ebp), %ebx
    movl %esp, %edi
1:  testl %ebx, %ebx
    jz 2f
    decl %ebx
    pushl (%esi,%ebx,4)
    jmp 1b
2:  movl 12(%ebp), %ecx
    movl 8(%ebp), %eax
    call *%eax
    movl 24(%ebp), %ebx
    movl %eax, (%ebx)
    movl %esp, %eax
    subl %edi, %eax
    movl %eax, 4(%ebx)
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");
