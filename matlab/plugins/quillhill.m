% QUILLHILL  HILL prices of an 8-bit grey picture.
%
%   [PRICES_PLUS, PRICES_MINUS] = QUILLHILL(PICTURE)
%
%   The price of changing each pixel by +1 or -1, low in texture and high in flat areas:
%   R = |PICTURE * K| with the high-pass K = [-1 2 -1; 2 -4 2; -1 2 -1], then the 3 x 3
%   mean of R, then the 15 x 15 mean of 1 ./ (that + 1e-10), all with symmetric borders
%   (the edge pixel repeated) and the size of the picture. PRICES_PLUS is Inf where the
%   pixel is 255, PRICES_MINUS where it is 0; elsewhere both are that price. The same
%   prices, to the last bit, as the other front ends of quill.
%
%   Argument
%     PICTURE  a two-dimensional uint8 array.
%
%   Results
%     PRICES_PLUS, PRICES_MINUS  double arrays of the size of PICTURE.
%
%   Errors, with their identifiers
%     Too few input parameters (1 expected)                          quill:tooFewInputs
%     Too many output parameters (at most 2 expected)                quill:tooManyOutputs
%     The picture must be a two-dimensional uint8 array.             quill:pictureClass
%     The picture must not have more than 2147483647 pixels.         quill:pictureTooLarge
%     Not enough memory (N byte array could not be allocated).       quill:outOfMemory
%
%   Example
%     x = uint8(randi([0 255], 64, 64));
%     [plus, minus] = quillhill(x);
%
%   See also QUILLSET_TERNARY.
