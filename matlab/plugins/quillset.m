% QUILLSET  Hide a message in a cover bit vector at the least cost.
%
%   COST = QUILLSET(COVER, MESSAGE, PRICES)
%   [COST, STEGO] = QUILLSET(COVER, MESSAGE, PRICES, H)
%   [COST, STEGO, FORM] = QUILLSET(...)
%   [...] = QUILLSET(COVER, MESSAGE, PRICES, H, 'tie_seed', TIE_SEED)
%
%   Finds the stego vector whose syndrome under the banded parity-check matrix (built from
%   the cover length, the message length and H) equals MESSAGE and whose changed elements
%   have the lowest total price. QUILLGET(STEGO, numel(MESSAGE), H) reads MESSAGE back.
%
%   Arguments
%     COVER    uint8 column vector of n elements; zero is bit 0, any other value bit 1.
%              n is the row count; a row vector (one row, several columns) is refused,
%              only the first column of a matrix is read, and an array with no elements
%              (zeros(1000, 0)) holds no bits.
%     MESSAGE  uint8 column vector of m elements (m <= n), read as bits like COVER.
%              An empty message gives cost 0 and the cover, as 0 and 1, as STEGO.
%     PRICES   the price of changing each cover element: real double (searched with
%              single-precision sums; Inf, or a double above 3.4e38, marks an element that
%              must not change) or uint8 (searched with saturating 8-bit sums; keep them
%              small, 0 to 15 or so at payload 1/2). At least n elements; only the first n
%              are read.
%     H        submatrix height, 1 to 31, truncated toward zero (10.9 is 10). Default 10.
%              Time grows with 2^H per element; with two outputs memory grows with
%              2^H / 8 bytes per cover element (128 bytes at H = 10).
%     'tie_seed', TIE_SEED
%              how ties between equally cheap stego vectors are broken. Without it the
%              search keeps the vector with stego bit 1 where two such vectors part, which
%              with many equal prices makes more changes 0 -> 1 than 1 -> 0 (52 % of them
%              at H = 7, 51 % at H = 10 with all prices equal), a lean that a detector can
%              count. TIE_SEED, an integer from 0 to 2^64 - 1, breaks ties by a
%              pseudo-random bit vector drawn from it instead: the same cost and syndrome,
%              no lean, and QUILLGET needs nothing more. [] keeps the rule. It takes n + m
%              bytes more.
%     Further arguments are ignored (a fifth that is not 'tie_seed' too).
%
%   Results
%     COST   1 x 1 double, the total price of the changed elements.
%     STEGO  n x 1 uint8 vector of 0 and 1, asked for only as the second output.
%     FORM   the form of the search that ran on this CPU, as text: 'scalar', 'sse2', 'avx2'
%            or 'avx512' (the fastest this CPU has for the price class and H; all give the
%            same results). The environment variable QUILL_FORM=scalar|sse2|avx2|avx512|neon,
%            read once per process, forces one, for benchmarks and bug reports.
%   The search runs even without an output argument, and reports its errors. Ctrl-C ends
%   a long search within a fraction of a second. On Linux the path store of a call with two
%   outputs (2 MiB or more) is kept for the next call; clear quillset gives it back.
%
%   Warning (the call goes on), identifier quill:relativePayload
%     The relative payload is greater than 1/2. This may result in poor embedding
%     efficiency.   (when n < 2m and the call succeeds; warning('off',
%     'quill:relativePayload') silences it)
%
%   Errors, with their identifiers
%     Too few input parameters (3 or 4 expected)                      quill:tooFewInputs
%     Too many output parameters (at most 3 expected)                 quill:tooManyOutputs
%     The input vector must be of type uint8.                         quill:coverClass
%     The input vector must be a column vector.                       quill:coverNotColumn
%     The input vector must not have more than 2147483647 elements.   quill:coverTooLarge
%     The syndrome must be of type uint8.                             quill:messageClass
%     The syndrome must be a column vector.                           quill:messageNotColumn
%     The syndrome must not have more than 2147483647 elements.       quill:messageTooLarge
%     The price vector must be of type double or uint8.               quill:priceClass
%       (sparse and complex count as neither)
%     The submatrix height must not be empty.                         quill:heightEmpty
%     The submatrix height must be a finite number.                   quill:heightNotFinite
%     The submatrix height must be a real numeric scalar.             quill:heightClass
%     Submatrix height must not exceed 31.                            quill:heightTooLarge
%     Submatrix height must be at least 1.                            quill:heightTooSmall
%     The tie seed must be an integer from 0 to 2^64 - 1, or [].      quill:tieSeed
%     The price vector must have at least as many elements as the cover.
%                                                                     quill:priceLength
%     The price vector must not contain NaN or -Inf.                  quill:priceNaN
%     Not enough memory (N byte array could not be allocated).        quill:outOfMemory
%       (also when the call, even for the cost alone, would need more than half the
%       memory available now)
%     The message cannot be longer than the cover object.             quill:messageLongerThanCover
%     Cannot generate matrix for this payload. Choose a higher constraint height.
%                                                                     quill:cannotGenerate
%     The syndrome is not in the range of the syndrome matrix.        quill:notInRange
%       (every path crosses an Inf price)
%     The sum of the negative prices overflows single precision.      quill:negativeOverflow
%     The sum of the prices overflows single precision.               quill:priceOverflow
%     Price vector limit exceeded.                                    quill:priceLimit
%       (uint8 prices too large; use smaller or double ones)
%     The call was interrupted.                                       quill:interrupted
%
%   Example
%     cover = uint8(rand(1000, 1) < 0.5);
%     message = uint8(rand(100, 1) < 0.5);
%     [cost, stego] = quillset(cover, message, ones(1000, 1));
%     nnz(stego ~= cover)                      % equals cost for unit prices
%     isequal(quillget(stego, 100), message)   % true
%
%   See also QUILLGET.
