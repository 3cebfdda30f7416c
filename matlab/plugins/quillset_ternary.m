% QUILLSET_TERNARY  Hide a message in integer values, changing each by at most 1.
%
%   STEGO = QUILLSET_TERNARY(COVER, MESSAGE, PRICES_PLUS, PRICES_MINUS)
%   [STEGO, DISTORTION, LAYERS] = QUILLSET_TERNARY(COVER, MESSAGE, PRICES_PLUS,
%                                                  PRICES_MINUS, H, SEED)
%
%   The +-1 embedder: every cover value x may become x + 1 (at its price in PRICES_PLUS),
%   x - 1 (at its price in PRICES_MINUS) or stay. The message is coded in two binary
%   layers, bit plane 1 of the values first, then bit plane 0, each by the embedder of
%   QUILLSET, with the split of the message and the prices of each layer chosen so that
%   the changes come close to the least expected distortion that carries the message
%   (QUILLBOUND_TERNARY). QUILLGET_TERNARY(STEGO, LAYERS, H, SEED) reads MESSAGE back.
%
%   Arguments
%     COVER         integer values: an array of any shape of class int8, uint8, int16,
%                   uint16, int32, uint32, int64 or uint64, or a real double array holding
%                   integers from -2^53 to 2^53. Its n elements are read in column order.
%                   A change that would leave the class's range (0..255 for uint8,
%                   -2^53..2^53 for double) is never made.
%     MESSAGE       uint8 array of m elements; zero is bit 0, any other value bit 1.
%     PRICES_PLUS   real double array of n prices of the changes to x + 1, and
%     PRICES_MINUS  of n prices of the changes to x - 1, in the order of COVER; each 0 or
%                   more, Inf where that change is forbidden.
%     H             submatrix height of each layer, 1 to 31 (truncated toward zero).
%                   Default 10. Time grows with 2^H per element; memory with 2^H / 8
%                   bytes per element (128 bytes at H = 10), which on Linux is kept for
%                   the next call when it is 2 MiB or more (clear quillset_ternary gives
%                   it back).
%     SEED          the key of the order in which both layers visit the elements (a
%                   shuffle): an integer from 0 to 2^64 - 1, default 0. [] codes them in
%                   the given order, which costs far more where neighbouring elements have
%                   similar prices. QUILLGET_TERNARY needs the same SEED.
%
%   Results
%     STEGO       the stego values: the class and shape of COVER, each equal to the cover
%                 value or 1 above or below it.
%     DISTORTION  1 x 1 double, the sum of the prices of the changes made.
%     LAYERS      1 x 2 double [m1 m2]: the message bits carried by bit plane 1 and by bit
%                 plane 0 (m1 + m2 = m). QUILLGET_TERNARY needs them.
%   The embedding runs even without an output argument, and reports its errors.
%
%   Errors, with their identifiers
%     Too few input parameters (4 to 6 expected)                     quill:tooFewInputs
%     Too many output parameters (at most 3 expected)                quill:tooManyOutputs
%     The cover must be an integer array or a real double array holding integers.
%                                                                    quill:coverClass
%     The cover must not have more than 2147483647 elements.         quill:coverTooLarge
%     The message must be of type uint8.                             quill:messageClass
%     The message must not have more than 2147483647 elements.       quill:messageTooLarge
%     The prices must be real double arrays.                         quill:priceClass
%     The prices must have as many elements as the cover.            quill:priceLength
%     The submatrix height must not be empty.                        quill:heightEmpty
%     The submatrix height must be a finite number.                  quill:heightNotFinite
%     The submatrix height must be a real numeric scalar.            quill:heightClass
%     The seed must be an integer from 0 to 2^64 - 1, or [] for the given order.
%                                                                    quill:seed
%     The cover values must be integers from -2^53 to 2^53.          quill:coverValues
%       (double covers)
%     Submatrix height must not exceed 31.                           quill:heightTooLarge
%     Submatrix height must be at least 1.                           quill:heightTooSmall
%     The prices must not be NaN.                                    quill:priceNaN
%     The prices must not be -Inf.                                   quill:priceMinusInf
%     The prices must not be negative.                               quill:priceNegative
%     The message is longer than the capacity of the cover (too many forbidden changes).
%                                                                    quill:overCapacity
%     The message cannot be longer than the cover object.            quill:messageLongerThanCover
%       (a layer above n bits)
%     Cannot generate matrix for this payload. Choose a higher constraint height.
%                                                                    quill:cannotGenerate
%       (a layer of fewer than n / 2^(H-2) bits: each layer carries about half the
%       message, so the payload must be about 2 / 2^(H-2) bits per element)
%     The syndrome is not in the range of the syndrome matrix.       quill:notInRange
%       (forbidden changes leave a layer no solution; in the given order, runs of
%       forbidden changes make this likely)
%     Not enough memory (N byte array could not be allocated).       quill:outOfMemory
%     The call was interrupted.                                      quill:interrupted
%       (Ctrl-C during the call)
%     The prices changed during the call (a layer size or the distortion is not finite).
%                                                                    quill:pricesChanged
%
%   Example
%     x = uint8(randi([0 255], 256, 256));
%     [plus, minus] = quillhill(x);
%     message = uint8(rand(6000, 1) < 0.5);
%     [y, distortion, layers] = quillset_ternary(x, message, plus, minus);
%     d = double(y) - double(x);
%     all(abs(d(:)) <= 1)                                    % true
%     isequal(quillget_ternary(y, layers), message)          % true
%     distortion / quillbound_ternary(plus, minus, 6000)     % a little above 1
%
%   See also QUILLGET_TERNARY, QUILLSIM_TERNARY, QUILLBOUND_TERNARY, QUILLHILL, QUILLSET.
