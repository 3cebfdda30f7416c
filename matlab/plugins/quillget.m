% QUILLGET  Read the message hidden in a stego vector.
%
%   MESSAGE = QUILLGET(STEGO, M)
%   MESSAGE = QUILLGET(STEGO, M, H)
%
%   Computes the M message bits that QUILLSET hid in STEGO: the syndrome of STEGO under
%   the banded parity-check matrix that both plug-ins build from the length of STEGO, M
%   and H. Use the same M and H as for QUILLSET, and a stego vector of the cover's length.
%
%   Arguments
%     STEGO  uint8 column vector of n elements; zero is bit 0, any other value bit 1.
%            n is the row count; a row vector (one row, several columns) is refused,
%            only the first column of a matrix is read, and an array with no elements
%            holds no bits.
%     M      message length, a numeric scalar truncated toward zero (99.99 is 99).
%            M = 0 gives an empty result.
%     H      submatrix height, 1 to 31, truncated toward zero (10.9 is 10). Default 10.
%     Further arguments are ignored.
%
%   Result
%     MESSAGE  M x 1 uint8 vector of 0 and 1. Without an output argument QUILLGET does
%              nothing at all: it neither reads its arguments nor reports errors.
%
%   Errors, with their identifiers
%     Too few input parameters (2 or 3 expected)                      quill:tooFewInputs
%     Too many output parameters (at most 1 expected)                 quill:tooManyOutputs
%     The stego vector must be of type uint8.                         quill:stegoClass
%     The stego vector must be a column vector.                       quill:stegoNotColumn
%     The stego vector must not have more than 2147483647 elements.   quill:stegoTooLarge
%     The message length must not be empty.                           quill:lengthEmpty
%     The message length must be a finite number.                     quill:lengthNotFinite
%     The message length must be a real numeric scalar.               quill:lengthClass
%     The submatrix height must not be empty.                         quill:heightEmpty
%     The submatrix height must be a finite number.                   quill:heightNotFinite
%     The submatrix height must be a real numeric scalar.             quill:heightClass
%     Submatrix height must not exceed 31.                            quill:heightTooLarge
%     Submatrix height must be at least 1.                            quill:heightTooSmall
%     The message cannot be longer than the cover object.             quill:messageLongerThanCover
%       (also for negative M)
%     Cannot generate matrix for this payload. Choose a higher constraint height.
%                                                                     quill:cannotGenerate
%     Not enough memory (N byte array could not be allocated).        quill:outOfMemory
%
%   Example
%     cover = uint8(rand(1000, 1) < 0.5);
%     message = uint8(rand(100, 1) < 0.5);
%     [cost, stego] = quillset(cover, message, ones(1000, 1));
%     isequal(quillget(stego, 100), message)   % true
%
%   See also QUILLSET.
